/*
 * Maps Qt function keys to numbers and names, picks what a press does from the button states, and
 * filters a held key's repeats by event times; KeyHoldFilter::press and release must see the same
 * source's times.
 */
#include "core/recording/record_key.h"

namespace orvalis {

std::optional<int> function_key_number(Qt::Key key) {
  if (key < Qt::Key_F1 || key > Qt::Key_F24) return std::nullopt;
  // F9 gives 8 + 1 = 9, relying on F1…F24 being consecutive values.
  return int(key - Qt::Key_F1) + 1;
}

QString record_key_name(Qt::Key key) {
  if (const auto n = function_key_number(key)) return QStringLiteral("F%1").arg(*n);
  return QString();
}

bool is_record_key_press(Qt::KeyboardModifiers modifiers) {
  return !(modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier | Qt::GroupSwitchModifier));
}

RecordKeyAction record_key_action(bool start_enabled, bool stop_enabled, bool modal_box_open) {
  // Checked first, so an open box wins even while Stop is enabled.
  if (modal_box_open) return RecordKeyAction::show_box;
  if (stop_enabled) return RecordKeyAction::stop;
  if (start_enabled) return RecordKeyAction::start;
  return RecordKeyAction::none;
}

bool KeyHoldFilter::press(std::uint32_t time, Qt::KeyboardModifiers modifiers) {
  // Unsigned difference: right across the wrap of the time stamps.
  const bool still_held = held_ && std::uint32_t(time - last_seen_) < HOLD_EXPIRY_MS;
  // Example: press at 100, repeat at 600: 500 < 1000, so repeat; across the wrap, 4294967290 then
  // 10 differ by 16.
  const bool repeat = still_held || (last_release_ && *last_release_ == time);
  held_ = true;
  last_seen_ = time;
  // Only the press right after a release can match its time stamp.
  last_release_.reset();
  return !repeat && is_record_key_press(modifiers);
}

void KeyHoldFilter::release(std::uint32_t time) {
  held_ = false;
  last_release_ = time;
}

}  // namespace orvalis
