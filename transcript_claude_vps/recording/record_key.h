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

enum class RecordKeyAction { none, start, stop };

// What a press does, from what the doctor could click at that moment: Stop when it
// is enabled (recording), else Start when it is enabled (ready), else nothing (the
// previous consultation's flow still runs). A modal box open in front of the
// window blocks the key as it blocks the buttons.
RecordKeyAction record_key_action(bool start_enabled, bool stop_enabled, bool modal_box_open);

// One press, one toggle: a held key (a pedal kept down) sends repeated presses,
// which are not new presses. X11 without detectable auto-repeat sends a release
// and a press with the same time stamp for each repeat; those count as held too.
class KeyHoldFilter {
 public:
  // True when this press is a new one (the key was up).
  bool press(std::uint32_t time);
  void release(std::uint32_t time);
  bool held() const { return held_; }

 private:
  bool held_ = false;
  std::optional<std::uint32_t> last_release_;
};

}  // namespace orvalis
