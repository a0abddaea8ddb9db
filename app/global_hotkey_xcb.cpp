#include "app/global_hotkey.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <cstdlib>
#include <vector>

#include <xcb/xcb.h>

namespace orvalis {
namespace {

// Why a session without X11 has no global key (Wayland gives none to programs).
QString no_x11_reason() {
  const QString platform = QGuiApplication::platformName();
  return platform.startsWith(QLatin1String("wayland"))
             ? QStringLiteral("bureau Wayland")
             : QStringLiteral("pas de serveur X, affichage « %1 »").arg(platform);
}

constexpr xcb_keysym_t KEYSYM_F1 = 0xffbe;
constexpr xcb_keysym_t KEYSYM_NUM_LOCK = 0xff7f;
constexpr std::uint8_t X_BAD_ACCESS = 10;

// The first key code that carries `sym` in the server's keyboard map (0: none).
xcb_keycode_t keycode_of(xcb_connection_t* c, xcb_keysym_t sym) {
  const xcb_setup_t* setup = xcb_get_setup(c);
  const int first = setup->min_keycode;
  const int count = setup->max_keycode - setup->min_keycode + 1;
  xcb_get_keyboard_mapping_reply_t* map =
      xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, first, count), nullptr);
  if (!map) return 0;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
  const int per_code = map->keysyms_per_keycode;
  xcb_keycode_t found = 0;
  for (int i = 0; i < count && !found; ++i) {
    for (int j = 0; j < per_code; ++j) {
      if (syms[i * per_code + j] == sym) {
        found = xcb_keycode_t(first + i);
        break;
      }
    }
  }
  free(map);
  return found;
}

// A key event's modifier bits as Qt modifiers, Caps Lock and Num Lock left out:
// Mod1 to Mod5 (Alt, AltGr, the Windows key) all count as Alt, which is enough to
// tell the recording key from another program's shortcut (is_record_key_press).
Qt::KeyboardModifiers x11_modifiers(std::uint16_t state, std::uint16_t lock_masks) {
  Qt::KeyboardModifiers modifiers;
  if (state & XCB_MOD_MASK_SHIFT) modifiers |= Qt::ShiftModifier;
  if (state & XCB_MOD_MASK_CONTROL) modifiers |= Qt::ControlModifier;
  if (state & 0xff & ~(lock_masks | XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL)) modifiers |= Qt::AltModifier;
  return modifiers;
}

// The modifier bit Num Lock sets (Mod2 on nearly every keyboard map).
std::uint16_t num_lock_mask(xcb_connection_t* c) {
  const xcb_keycode_t num_lock = keycode_of(c, KEYSYM_NUM_LOCK);
  std::uint16_t mask = XCB_MOD_MASK_2;
  xcb_get_modifier_mapping_reply_t* mods =
      xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr);
  if (!mods) return mask;
  const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(mods);
  const int per_mod = mods->keycodes_per_modifier;
  for (int i = 0; num_lock && i < 8 * per_mod; ++i) {
    if (codes[i] == num_lock) {
      mask = std::uint16_t(1u << (i / per_mod));
      break;
    }
  }
  free(mods);
  return mask;
}

}  // namespace

struct GlobalHotkey::Platform {
  xcb_connection_t* connection = nullptr;
  xcb_window_t root = 0;
  xcb_keycode_t keycode = 0;
  std::uint16_t lock_masks = 0;
  std::vector<std::uint16_t> grabbed;  // modifier sets taken, to give back

  void ungrab() {
    for (std::uint16_t mods : grabbed) xcb_ungrab_key(connection, keycode, root, mods);
    grabbed.clear();
    xcb_flush(connection);
  }
};

GlobalHotkey::GlobalHotkey(Qt::Key key, std::function<void()> on_press, QObject* parent)
    : QObject(parent), on_press_(std::move(on_press)) {
  const QString name = record_key_name(key);
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  const auto number = function_key_number(key);
  if (!x11 || !x11->connection()) {
    reason_ = no_x11_reason();
    return;
  }
  if (!number) {
    reason_ = QStringLiteral("seules les touches F1 à F24 peuvent être globales");
    return;
  }
  auto p = std::make_unique<Platform>();
  p->connection = x11->connection();
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(p->connection)).data;
  p->root = screen->root;
  p->keycode = keycode_of(p->connection, KEYSYM_F1 + xcb_keysym_t(*number - 1));
  if (!p->keycode) {
    reason_ = QStringLiteral("touche %1 absente du clavier configuré").arg(name);
    return;
  }
  const std::uint16_t num_lock = num_lock_mask(p->connection);
  p->lock_masks = std::uint16_t(XCB_MOD_MASK_LOCK | num_lock);
  // The key alone, then with Shift (is_record_key_press), each with and without
  // Caps Lock and Num Lock, so that the key works whatever their state. The key
  // alone is required; Shift+key is taken only when no other program holds it.
  for (const std::uint16_t extra : {std::uint16_t(0), std::uint16_t(XCB_MOD_MASK_SHIFT)}) {
    for (const std::uint16_t locks : {std::uint16_t(0), std::uint16_t(XCB_MOD_MASK_LOCK), num_lock,
                                      std::uint16_t(XCB_MOD_MASK_LOCK | num_lock)}) {
      const std::uint16_t mods = std::uint16_t(extra | locks);
      const xcb_void_cookie_t cookie = xcb_grab_key_checked(p->connection, 0, p->root, mods, p->keycode,
                                                            XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
      if (xcb_generic_error_t* error = xcb_request_check(p->connection, cookie)) {
        const std::uint8_t code = error->error_code;
        free(error);
        if (extra != 0) continue;
        reason_ = code == X_BAD_ACCESS
                      ? QStringLiteral("la touche %1 est déjà prise par un autre programme").arg(name)
                      : QStringLiteral("le serveur X a refusé la touche %1 (erreur %2)").arg(name).arg(int(code));
        p->ungrab();
        return;
      }
      p->grabbed.push_back(mods);
    }
  }
  platform_ = std::move(p);
  QCoreApplication::instance()->installNativeEventFilter(this);
  active_ = true;
}

GlobalHotkey::~GlobalHotkey() {
  if (platform_) platform_->ungrab();
}

bool GlobalHotkey::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
  if (!platform_ || type != QByteArrayLiteral("xcb_generic_event_t")) return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  const std::uint8_t kind = event->response_type & 0x7f;
  if (kind != XCB_KEY_PRESS && kind != XCB_KEY_RELEASE) return false;
  // Press and release share one layout.
  const auto* key = static_cast<const xcb_key_press_event_t*>(message);
  // Only what the grab brings: reported on the root window. The same key typed
  // into one of this program's windows without the grab stays with Qt.
  if (key->detail != platform_->keycode || key->event != platform_->root) return false;
  // Every event of the key reported on the root window comes from the grab: a
  // press with one of the grabbed modifier sets starts it, and from then on the
  // keyboard is this program's until the key goes up, so its repeats and its
  // release come here whatever modifiers were pressed meanwhile. The release must
  // reach the filter with those modifiers too: F9 down, Shift down, F9 up leaves
  // a release carrying Shift, and dropping it left the key held for good, so the
  // next press was taken for a repeat and swallowed.
  if (kind == XCB_KEY_RELEASE) {
    hold_.release(key->time);
    return true;
  }
  if (hold_.press(key->time, x11_modifiers(key->state, platform_->lock_masks))) pressed();
  // The press goes on to Qt, which finds no window of its own for the root
  // window and only takes its time stamp: the window brought forward by this
  // press (a box waiting, press_record_key) then asks for the focus with the
  // doctor's own time, which the X server and window managers honour.
  return false;
}

}  // namespace orvalis
