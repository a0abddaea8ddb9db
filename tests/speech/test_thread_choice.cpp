// The decode thread count from what the machine gives: tables of observed windows
// (decode time against audio length, cores other programs kept busy) and the
// count chosen after each, hysteresis included. No clock, no load: plain inputs.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/speech/thread_choice.h"

namespace orvalis {
namespace {

constexpr std::optional<double> UNKNOWN = std::nullopt;

struct Step {
  double decode_seconds;
  std::optional<double> others_busy;
  int expected;  // threads chosen after this window
};

struct ChoiceCase {
  std::string name;
  int cores;
  std::optional<double> load_at_start;
  int threads_at_start;
  std::vector<Step> steps;  // 5 s windows
};

// Decode times of a 5 s window: fast (idle, every core), ordinary, slow.
constexpr double FAST = 1.2;   // 0.24 of the audio
constexpr double OK = 2.0;     // 0.40
constexpr double SLOW = 3.5;   // 0.70

const std::vector<ChoiceCase> CASES = {
    {"IdleMachineKeepsEveryCore", 2, 0.0, 2,
     {{FAST, 0.1, 2}, {FAST, 0.0, 2}, {FAST, 0.2, 2}, {FAST, 0.1, 2}}},
    {"OneCoreTakenAtStartGivesOneThread", 2, 1.0, 1, {{OK, 1.0, 1}, {OK, 0.9, 1}, {OK, 1.0, 1}}},
    {"BothCoresTakenStillDecodeOnOne", 2, 2.0, 1, {{SLOW, 1.1, 1}, {SLOW, 1.0, 1}, {SLOW, 1.2, 1}}},
    {"ACoreTakenMidwayDropsAThreadAtOnce", 2, 0.0, 2, {{FAST, 0.0, 2}, {SLOW, 1.0, 1}, {OK, 1.0, 1}}},
    {"ACoreFreedAgainComesBackAfterThreeWindows", 2, 1.0, 1,
     {{OK, 0.1, 1}, {OK, 0.0, 1}, {OK, 0.1, 2}, {FAST, 0.0, 2}}},
    {"LoadBetweenTheThresholdsChangesNothing", 4, 0.0, 4,
     {{OK, 0.5, 4}, {OK, 0.45, 4}, {OK, 0.55, 4}, {OK, 0.5, 4}}},
    {"LoadAboveTakenShareDrops", 4, 0.0, 4, {{OK, 0.65, 3}, {OK, 0.5, 3}, {OK, 0.5, 3}, {OK, 0.5, 3}}},
    {"ACoreFreeOnlyBelowFreeShareComesBack", 4, 1.0, 3,
     {{OK, 0.5, 3}, {OK, 0.5, 3}, {OK, 0.5, 3}, {OK, 0.3, 3}, {OK, 0.3, 3}, {OK, 0.3, 4}}},
    {"AStraySlowWindowChangesNothing", 2, UNKNOWN, 2, {{SLOW, UNKNOWN, 2}, {FAST, UNKNOWN, 2}, {SLOW, UNKNOWN, 2}}},
    {"SlowWindowsWithoutLoadDropAThreadAfterTwo", 2, UNKNOWN, 2,
     {{SLOW, UNKNOWN, 2}, {SLOW, UNKNOWN, 1}, {SLOW, UNKNOWN, 1}}},
    {"SlowWindowsOnOneThreadStayOnOne", 2, UNKNOWN, 2,
     {{SLOW, UNKNOWN, 2}, {SLOW, UNKNOWN, 1}, {SLOW, UNKNOWN, 1}, {SLOW, UNKNOWN, 1}}},
    {"SlowWindowsWithAnIdleReadingStillDrop", 2, 0.0, 2, {{SLOW, 0.0, 2}, {SLOW, 0.1, 1}}},
    {"FastWindowsWithoutLoadAddAThreadAfterThree", 2, UNKNOWN, 2,
     {{SLOW, UNKNOWN, 2}, {SLOW, UNKNOWN, 1}, {1.0, UNKNOWN, 1}, {1.0, UNKNOWN, 1}, {1.0, UNKNOWN, 2}}},
    {"OrdinaryWindowsWithoutLoadAddNothing", 2, UNKNOWN, 2,
     {{SLOW, UNKNOWN, 2}, {SLOW, UNKNOWN, 1}, {OK, UNKNOWN, 1}, {OK, UNKNOWN, 1}, {OK, UNKNOWN, 1},
      {OK, UNKNOWN, 1}}},
    // Added back, the second thread made the next window slow: taken back at
    // once, and the next try waits six windows instead of three.
    {"AnAddedThreadThatSlowsIsTakenBackAndRetriedLater", 2, 1.0, 1,
     {{OK, 0.0, 1}, {OK, 0.0, 1}, {OK, 0.0, 2}, {SLOW, 0.0, 1},
      {OK, 0.0, 1}, {OK, 0.0, 1}, {OK, 0.0, 1}, {OK, 0.0, 1}, {OK, 0.0, 1}, {OK, 0.0, 2}, {FAST, 0.0, 2}}},
    {"NeverAboveTheMaximumNorBelowOne", 1, UNKNOWN, 1, {{FAST, UNKNOWN, 1}, {FAST, 0.0, 1}, {SLOW, 3.0, 1}}},
};

class ThreadChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(ThreadChoice, ThreadsFollowTheWindowsAndTheLoad) {
  const ChoiceCase& c = GetParam();
  ThreadChooser chooser(c.cores, c.cores);
  chooser.restart(c.load_at_start);
  ASSERT_EQ(chooser.threads(), c.threads_at_start);
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    const Step& s = c.steps[i];
    EXPECT_EQ(chooser.after_window({s.decode_seconds, 5.0}, s.others_busy), s.expected) << "window " << i;
    EXPECT_EQ(chooser.threads(), s.expected) << "window " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ThreadChoice, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<ChoiceCase>& param_info) { return param_info.param.name; });

TEST(ThreadChoiceForLoad, OneThreadPerCoreOtherProgramsLeaveFree) {
  const struct {
    int max_threads;
    int cores;
    std::optional<double> others;
    int expected;
  } rows[] = {
      {2, 2, UNKNOWN, 2}, {2, 2, 0.0, 2}, {2, 2, 0.55, 2}, {2, 2, 0.61, 1}, {2, 2, 1.0, 1},
      {2, 2, 2.0, 1},     {4, 4, 1.7, 2}, {4, 8, 0.0, 4},  {8, 4, 0.0, 4},
      {0, 2, UNKNOWN, 1}, {2, 2, -1.0, 2},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(threads_for_load(r.max_threads, r.cores, r.others), r.expected)
        << r.max_threads << " threads at most, " << r.cores << " cores, others "
        << (r.others ? std::to_string(*r.others) : "unknown");
  }
}

// A restart forgets the votes of the recording before.
TEST(ThreadChoiceRestart, ForgetsTheVotesOfTheRecordingBefore) {
  ThreadChooser chooser(2, 2);
  chooser.restart(UNKNOWN);
  chooser.after_window({SLOW, 5.0}, UNKNOWN);  // one slow vote
  chooser.restart(UNKNOWN);
  EXPECT_EQ(chooser.after_window({SLOW, 5.0}, UNKNOWN), 2);
  EXPECT_EQ(chooser.after_window({SLOW, 5.0}, UNKNOWN), 1);
}

}  // namespace
}  // namespace orvalis
