// The recording key: its name, what one press does in each state of the tab, and
// one press = one toggle for a held key, which never stays held.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "core/recording/record_key.h"

namespace orvalis {
namespace {

TEST(RecordKey, IsF9AndOnlyFunctionKeysHaveANumber) {
  EXPECT_EQ(RECORD_TOGGLE_KEY, Qt::Key_F9);
  EXPECT_EQ(record_key_name(), QStringLiteral("F9"));
  EXPECT_EQ(function_key_number(Qt::Key_F1), 1);
  EXPECT_EQ(function_key_number(Qt::Key_F24), 24);
  EXPECT_FALSE(function_key_number(Qt::Key_F25).has_value());
  EXPECT_FALSE(function_key_number(Qt::Key_Space).has_value());
  EXPECT_TRUE(record_key_name(Qt::Key_A).isEmpty());
}

TEST(RecordKey, PressDoesWhatTheEnabledButtonWouldDo) {
  using A = RecordKeyAction;
  const struct {
    bool start, stop, modal;
    A action;
    const char* state;
  } cases[] = {
      {true, false, false, A::start, "ready"},
      {false, true, false, A::stop, "recording"},
      {false, false, false, A::none, "previous flow still running"},
      {true, false, true, A::show_box, "ready, a box is open"},
      {false, true, true, A::show_box, "recording, a box is open"},
      {false, false, true, A::show_box, "flow running, a box is open"},
  };
  for (const auto& c : cases) EXPECT_EQ(record_key_action(c.start, c.stop, c.modal), c.action) << c.state;
}

TEST(RecordKey, AloneOrWithShiftIsTheKeyWithCtrlAltOrMetaAnotherShortcut) {
  EXPECT_TRUE(is_record_key_press(Qt::NoModifier));
  EXPECT_TRUE(is_record_key_press(Qt::ShiftModifier));
  EXPECT_TRUE(is_record_key_press(Qt::KeypadModifier));
  EXPECT_FALSE(is_record_key_press(Qt::ControlModifier));
  EXPECT_FALSE(is_record_key_press(Qt::AltModifier));
  EXPECT_FALSE(is_record_key_press(Qt::MetaModifier));
  EXPECT_FALSE(is_record_key_press(Qt::ShiftModifier | Qt::ControlModifier));
  EXPECT_FALSE(is_record_key_press(Qt::GroupSwitchModifier));  // AltGr
}

// What the filter is given, as a source (the X11 grab) hands it over: presses and
// releases of the key with their time, the modifiers held at each press, and
// releases that never reach it (the key let go while the keyboard was elsewhere).
enum class K {
  down,       // the key pressed (with the modifiers held at that moment)
  repeat,     // an auto-repeat press of the held key
  pair,       // an auto-repeat as a release and a press with one time stamp
  up,         // the key released (whatever the modifiers)
  lost_up,    // the key released, but the release never reaches the source
  shift_down, shift_up, ctrl_down, ctrl_up, alt_down, alt_up,
};
struct Step {
  K kind;
  std::uint32_t time;
  bool counts = false;  // for down, repeat and pair
};

// The presses that count, as their indexes in `steps`, and the same for what the
// table expects.
std::pair<std::vector<int>, std::vector<int>> run(const std::vector<Step>& steps) {
  KeyHoldFilter filter;
  Qt::KeyboardModifiers mods;
  std::vector<int> counted, expected;
  for (int i = 0; i < int(steps.size()); ++i) {
    const Step& s = steps[std::size_t(i)];
    switch (s.kind) {
      case K::down:
      case K::repeat:
        if (filter.press(s.time, mods)) counted.push_back(i);
        break;
      case K::pair:
        filter.release(s.time);
        if (filter.press(s.time, mods)) counted.push_back(i);
        break;
      case K::up: filter.release(s.time); break;
      case K::lost_up: break;
      case K::shift_down: mods |= Qt::ShiftModifier; break;
      case K::shift_up: mods &= ~Qt::ShiftModifier; break;
      case K::ctrl_down: mods |= Qt::ControlModifier; break;
      case K::ctrl_up: mods &= ~Qt::ControlModifier; break;
      case K::alt_down: mods |= Qt::AltModifier; break;
      case K::alt_up: mods &= ~Qt::AltModifier; break;
    }
    if (s.counts) expected.push_back(i);
  }
  return {counted, expected};
}

TEST(KeyHoldFilter, EveryNewPressCountsOnceAndNoRepeatDoes) {
  constexpr bool Y = true;
  constexpr std::uint32_t WRAP = 0xFFFFFF00u;  // 256 ms before the X time stamps wrap
  const struct {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      // Modifiers around the key: the release counts whatever is held with it, so
      // the next press counts at once (the case seen in use: Stop swallowed).
      {"F9, Shift down, F9 up, Shift up, F9",
       {{K::down, 0, Y}, {K::shift_down, 150}, {K::up, 300}, {K::shift_up, 400}, {K::down, 450, Y}, {K::up, 520}}},
      {"F9, Shift down, Shift up, F9 up, F9",
       {{K::down, 0, Y}, {K::shift_down, 150}, {K::shift_up, 250}, {K::up, 300}, {K::down, 450, Y}}},
      {"Shift down, F9 (Shift+F9 is the key), F9 up, Shift up, F9",
       {{K::shift_down, 0}, {K::down, 100, Y}, {K::up, 200}, {K::shift_up, 300}, {K::down, 400, Y}}},
      {"Shift down, F9, Shift up, F9 up, F9",
       {{K::shift_down, 0}, {K::down, 100, Y}, {K::shift_up, 200}, {K::up, 300}, {K::down, 400, Y}}},
      {"F9, Ctrl down, F9 up, Ctrl up, F9",
       {{K::down, 0, Y}, {K::ctrl_down, 100}, {K::up, 200}, {K::ctrl_up, 300}, {K::down, 400, Y}}},
      {"F9, Alt down, Alt up, F9 up, F9",
       {{K::down, 0, Y}, {K::alt_down, 100}, {K::alt_up, 200}, {K::up, 300}, {K::down, 400, Y}}},
      // With Ctrl or Alt the press is another program's shortcut; neither it nor
      // its repeats once the modifier is let go count, the next plain press does.
      {"Ctrl down, F9, Ctrl up, repeats, F9 up, F9",
       {{K::ctrl_down, 0},
        {K::down, 100},
        {K::ctrl_up, 200},
        {K::repeat, 600},
        {K::repeat, 640},
        {K::up, 700},
        {K::down, 900, Y}}},
      {"Alt down, F9, F9 up, Alt up, F9",
       {{K::alt_down, 0}, {K::down, 100}, {K::up, 200}, {K::alt_up, 300}, {K::down, 400, Y}}},
      {"Ctrl down, F9, F9 up, F9 (Ctrl still down), Ctrl up, F9",
       {{K::ctrl_down, 0}, {K::down, 100}, {K::up, 200}, {K::down, 300}, {K::up, 350}, {K::ctrl_up, 400},
        {K::down, 500, Y}}},
      // Auto-repeat, both styles, and Shift pressed while the key repeats.
      {"repeats as presses",
       {{K::down, 10, Y}, {K::repeat, 510}, {K::repeat, 543}, {K::repeat, 576}, {K::up, 590}, {K::down, 800, Y}}},
      {"repeats as release and press pairs",
       {{K::down, 10, Y}, {K::pair, 510}, {K::pair, 543}, {K::up, 560}, {K::down, 800, Y}, {K::up, 820},
        {K::down, 821, Y}}},
      {"Shift pressed while the key repeats",
       {{K::down, 0, Y}, {K::repeat, 500}, {K::shift_down, 520}, {K::repeat, 540}, {K::shift_up, 560},
        {K::pair, 580}, {K::up, 600}, {K::down, 700, Y}}},
      // A release that never came: the key counts as up once nothing came from it
      // for HOLD_EXPIRY_MS. Within that time a press cannot be told from a repeat.
      {"release lost (the keyboard was elsewhere), F9 two seconds later",
       {{K::down, 0, Y}, {K::lost_up, 200}, {K::down, 2200, Y}, {K::up, 2300}, {K::down, 2400, Y}}},
      {"release lost after repeats, F9 just past the expiry",
       {{K::down, 0, Y}, {K::repeat, 500}, {K::repeat, 533}, {K::lost_up, 550},
        {K::down, 533 + KeyHoldFilter::HOLD_EXPIRY_MS, Y}}},
      {"release lost, F9 within the expiry is taken for a repeat, the one after counts",
       {{K::down, 0, Y}, {K::lost_up, 100}, {K::down, 600}, {K::up, 700}, {K::down, 900, Y}}},
      {"release lost with Shift held, F9 later",
       {{K::down, 0, Y}, {K::shift_down, 50}, {K::lost_up, 100}, {K::shift_up, 150}, {K::down, 3000, Y}}},
      // X time stamps wrap after 49.7 days.
      {"repeats across the wrap of the time stamps",
       {{K::down, WRAP, Y}, {K::repeat, WRAP + 200}, {K::repeat, 0x10}, {K::up, 0x20}, {K::down, 0x100, Y}}},
      {"lost release across the wrap",
       {{K::down, WRAP, Y}, {K::lost_up, WRAP + 10}, {K::down, 0x500, Y}}},
  };
  for (const auto& c : cases) {
    const auto [counted, expected] = run(c.steps);
    EXPECT_EQ(counted, expected) << c.name;
  }
}

// A pedal held ten seconds: repeats every 40 ms after half a second, long past the
// expiry, none of which counts; the press after its release does.
TEST(KeyHoldFilter, AKeyHeldLongerThanTheExpiryStillRepeatsWithoutCounting) {
  for (const bool pairs : {false, true}) {
    KeyHoldFilter filter;
    EXPECT_TRUE(filter.press(1000));
    int counted = 0;
    for (std::uint32_t t = 1500; t < 11000; t += 40) {
      if (pairs) filter.release(t);
      counted += filter.press(t);
      EXPECT_TRUE(filter.held());
    }
    EXPECT_EQ(counted, 0) << (pairs ? "pairs" : "presses");
    filter.release(11010);
    EXPECT_FALSE(filter.held());
    EXPECT_TRUE(filter.press(11200));
  }
}

}  // namespace
}  // namespace orvalis
