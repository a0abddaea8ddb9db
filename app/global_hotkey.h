#pragma once
// The recording key system-wide: while another program's window is in front (the
// practice's patient records), a press of the key still reaches this program.
// X11 (global_hotkey_xcb.cpp): a passive grab of the key on the root window, alone
// and with Shift, with their Caps Lock and Num Lock variants, read from the X
// connection Qt already has; its presses and releases go through a KeyHoldFilter.
// Windows (global_hotkey_win.cpp): RegisterHotKey for the UI thread, alone and with
// Shift, without repeats, its WM_HOTKEY read by this native event filter. A key
// another program holds is not available, with the same French reason on both.
// Elsewhere (Wayland, no display) the grab says why it is not available, and the
// key keeps working inside the program only. UI thread only; nothing here throws.
#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

#include "core/recording/record_key.h"

namespace orvalis {

class WindowServices;

class GlobalHotkey : public QObject, public QAbstractNativeEventFilter {
 public:
  // Takes `key` (a function key) for the whole session. Each new press (not the
  // repeats of a held key; alone or with Shift, see is_record_key_press) calls
  // `on_press` from the event loop of the UI thread.
  GlobalHotkey(Qt::Key key, std::function<void()> on_press, QObject* parent = nullptr);
  // Gives the key back.
  ~GlobalHotkey() override;

  bool active() const { return active_; }
  // Why the key is not taken, in French (empty while active).
  QString unavailable_reason() const { return reason_; }

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

 private:
  struct Platform;
  void pressed();

  std::function<void()> on_press_;
  std::unique_ptr<Platform> platform_;
  KeyHoldFilter hold_;
  bool active_ = false;
  QString reason_;
};

// The journal line when the key cannot be taken system-wide.
QString record_key_local_only_message(const QString& reason, Qt::Key key = RECORD_TOGGLE_KEY);

// Takes the recording key system-wide for the window (the grab belongs to the
// window); when it cannot, says so once in the window's journal. `on_press` is what
// a press does (the recording tab's press_record_key).
GlobalHotkey* install_system_wide_record_key(WindowServices& window, std::function<void()> on_press);

}  // namespace orvalis
