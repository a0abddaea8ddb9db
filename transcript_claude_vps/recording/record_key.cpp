/*
 * Helpers for the record key: function-key numbering and names, the action a press triggers, and a
 * filter against auto-repeat.
 */
#include "transcript_claude_vps/recording/record_key.h"

namespace orvalis {

std::optional<int> function_key_number(Qt::Key key) {
  if (key < Qt::Key_F1 || key > Qt::Key_F24) return std::nullopt;
  // Relies on F1..F24 being consecutive codes: Key_F5 gives 5, named "F5".
  return int(key - Qt::Key_F1) + 1;
}

QString record_key_name(Qt::Key key) {
  if (const auto n = function_key_number(key)) return QStringLiteral("F%1").arg(*n);
  return QString();
}

RecordKeyAction record_key_action(bool start_enabled, bool stop_enabled, bool modal_box_open) {
  if (modal_box_open) return RecordKeyAction::none;
  if (stop_enabled) return RecordKeyAction::stop;
  if (start_enabled) return RecordKeyAction::start;
  return RecordKeyAction::none;
}

bool KeyHoldFilter::press(std::uint32_t time) {
  // A repeat is a press while already held, or one whose timestamp equals the last release (an
  // auto-repeat release/press pair). Only a fresh press returns true.
  const bool repeat = held_ || (last_release_ && *last_release_ == time);
  held_ = true;
  last_release_.reset();
  return !repeat;
}

void KeyHoldFilter::release(std::uint32_t time) {
  held_ = false;
  last_release_ = time;
}

}  // namespace orvalis
