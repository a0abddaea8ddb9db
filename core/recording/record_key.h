#pragma once
// The one key that starts and stops a recording (a foot pedal can be set to send
// it): which key it is, and what one press does in each state of the recording tab.
// Widget-free; any thread may use the functions, a KeyHoldFilter belongs to the
// thread that feeds it (the UI thread). Nothing here throws.
#include <Qt>
#include <cstdint>
#include <optional>

#include <QString>

namespace orvalis {

// The recording key: Start when ready, Stop while recording.
inline constexpr Qt::Key RECORD_TOGGLE_KEY = Qt::Key_F9;

// The key's name as the doctor sees it on the keyboard ("F9").
QString record_key_name(Qt::Key key = RECORD_TOGGLE_KEY);
// The function-key number of `key` (1 for F1 … 24 for F24), or nothing for any
// other key: the system-wide grabs know function keys only.
std::optional<int> function_key_number(Qt::Key key);

// Whether a press of the key with these modifiers is the recording key: alone or
// with Shift (a hand resting on Shift while typing in the practice's software still
// means the key). With Ctrl, Alt or the Windows key it is another program's or the
// desktop's shortcut (Alt+F9 minimises windows, Ctrl+Alt+F9 switches console), left
// to them. Keypad and lock states do not matter.
bool is_record_key_press(Qt::KeyboardModifiers modifiers);

// show_box: a box of the program waits for the doctor; the press brings it to the
// front (and rings) instead of toggling anything.
enum class RecordKeyAction { none, start, stop, show_box };

// What a press does, from what the doctor could click at that moment: with a
// modal box open the buttons are out of reach, so the box is shown; otherwise Stop
// when it is enabled (recording), else Start when it is enabled (ready), else
// nothing (the previous consultation's flow still runs).
RecordKeyAction record_key_action(bool start_enabled, bool stop_enabled, bool modal_box_open);

// One press, one toggle, and never stuck. A held key (a pedal kept down) repeats
// after about half a second, then every 30–50 ms; the repeats are not new presses,
// whether they come as presses alone (detectable auto-repeat) or, on X11
// without it, as a release and a press with the same time stamp. Times are the
// event times of one source in milliseconds (X server time; wrapping at 2^32 is
// fine).
// The held state cannot outlive the key: a release counts whatever modifiers are
// held with it, and a held key from which nothing came for HOLD_EXPIRY_MS counts as
// up, so a release that never arrived (the keyboard taken away mid-press, a console
// switch) costs at most a press made within that time.
class KeyHoldFilter {
 public:
  // Longer than the usual auto-repeat delays (500 ms on the desktops, 660 ms for
  // a bare X server; a delay set above 1 s would make a key held that long count
  // twice), far shorter than a consultation.
  static constexpr std::uint32_t HOLD_EXPIRY_MS = 1000;

  // True when this press is a new one that counts: the key was up (or silent for
  // HOLD_EXPIRY_MS) and is_record_key_press(modifiers). A press with Ctrl, Alt or
  // Meta does not count, and neither do its repeats once the modifier is let go.
  bool press(std::uint32_t time, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
  // The key went up, whatever the modifiers.
  void release(std::uint32_t time);
  // Pressed and not released since (the expiry aside).
  bool held() const { return held_; }

 private:
  bool held_ = false;
  std::uint32_t last_seen_ = 0;  // the last press or repeat, while held
  std::optional<std::uint32_t> last_release_;
};

}  // namespace orvalis
