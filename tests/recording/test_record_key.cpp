// The recording key: its name, what one press does in each state of the tab, and
// one press = one toggle for a held key.
#include <gtest/gtest.h>

#include "transcript_claude_vps/recording/record_key.h"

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
      {true, false, true, A::none, "ready, a box is open"},
      {false, true, true, A::none, "recording, a box is open"},
      {false, false, true, A::none, "flow running, a box is open"},
  };
  for (const auto& c : cases) EXPECT_EQ(record_key_action(c.start, c.stop, c.modal), c.action) << c.state;
}

TEST(KeyHoldFilter, OnePressOneToggleWhateverTheRepeatStyle) {
  struct Event {
    bool press;
    std::uint32_t time;
    bool counts;  // for presses
  };
  const struct {
    const char* name;
    std::vector<Event> events;
  } cases[] = {
      // Repeats as presses only (detectable auto-repeat, Windows).
      {"presses only", {{true, 10, true}, {true, 40, false}, {true, 70, false}, {false, 90, false}, {true, 300, true}}},
      // Repeats as a release and a press with one time stamp (plain X11).
      {"release and press pairs",
       {{true, 10, true}, {false, 40, false}, {true, 40, false}, {false, 70, false}, {true, 70, false},
        {false, 95, false}, {true, 300, true}, {false, 320, false}, {true, 321, true}}},
  };
  for (const auto& c : cases) {
    KeyHoldFilter filter;
    int i = 0;
    for (const auto& e : c.events) {
      if (e.press) {
        EXPECT_EQ(filter.press(e.time), e.counts) << c.name << ", event " << i;
        EXPECT_TRUE(filter.held());
      } else {
        filter.release(e.time);
        EXPECT_FALSE(filter.held());
      }
      ++i;
    }
  }
}

}  // namespace
}  // namespace orvalis
