#include "app/single_instance.h"

#include <QGuiApplication>
#include <QWidget>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <xcb/xcb.h>

namespace orvalis {
namespace {

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* reply =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t out = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(reply);
  return out;
}

// Whether the window manager takes activation requests (_NET_ACTIVE_WINDOW among
// the _NET_SUPPORTED of the root window).
bool wm_activates(xcb_connection_t* c, xcb_window_t root, xcb_atom_t active) {
  xcb_get_property_reply_t* reply = xcb_get_property_reply(
      c, xcb_get_property(c, 0, root, atom(c, "_NET_SUPPORTED"), XCB_ATOM_ATOM, 0, 4096), nullptr);
  if (!reply) return false;
  const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
  const int n = xcb_get_property_value_length(reply) / static_cast<int>(sizeof(xcb_atom_t));
  const bool found = std::find(atoms, atoms + n, active) != atoms + n;
  std::free(reply);
  return found;
}

}  // namespace

// The X server ignores a focus change dated before the last one, and Qt dates its
// own with the last event it saw, older than the other program's click. The person
// has just started the program again: the request goes at the current time and,
// through a window manager, as the person's own (source 2), which it does not
// take for a program stealing the focus.
void activate_as_requested_by_the_user(QWidget& top) {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (!x11 || !x11->connection()) return;
  xcb_connection_t* c = x11->connection();
  const auto window = static_cast<xcb_window_t>(top.winId());
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  const xcb_atom_t active = atom(c, "_NET_ACTIVE_WINDOW");
  if (wm_activates(c, root, active)) {
    xcb_client_message_event_t ask{};
    ask.response_type = XCB_CLIENT_MESSAGE;
    ask.format = 32;
    ask.window = window;
    ask.type = active;
    ask.data.data32[0] = 2;
    ask.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&ask));
  } else {
    const std::uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(c, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME);
  }
  xcb_flush(c);
}

// X11 lets a program take the focus when the person's own request says so
// (activate_as_requested_by_the_user): nothing to hand over.
void allow_to_take_foreground(qint64) {}

}  // namespace orvalis
