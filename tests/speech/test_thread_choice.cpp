// The decode thread count from what the machine gives: machines of measured decode
// times (slow and fast, idle and loaded), the cores other programs kept busy during
// each window, and the count chosen after each. No clock, no load: plain inputs.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/speech/thread_choice.h"

namespace orvalis {
namespace {

constexpr std::optional<double> UNKNOWN = std::nullopt;

// A machine: the decode time of a window of 5 s of speech on 1 and on 2 threads,
// with the cores to itself and with another program keeping one core busy.
struct Machine {
  double idle[3];  // by thread count (index 0 unused)
  double busy[3];
  double decode_seconds(int threads, std::optional<double> others) const {
    return others.value_or(0.0) >= TAKEN_CORE_SHARE ? busy[threads] : idle[threads];
  }
};

// Measured on two kinds of PC (5 s windows, beam 3, the "small" model): a slow
// one, where even two idle cores decode slower than real time allows, and a fast
// one. Another program on one core holds two threads back more than one loses.
constexpr Machine SLOW_PC{{0, 7.0, 4.2}, {0, 7.5, 10.0}};
constexpr Machine FAST_PC{{0, 2.2, 1.25}, {0, 2.4, 3.5}};
// A light load on one core: two threads still decode faster than one.
constexpr Machine LIGHTLY_LOADED_PC{{0, 7.0, 4.2}, {0, 7.5, 5.0}};

struct Step {
  std::optional<double> others_busy;  // during this window
  int expected;                       // threads chosen after it
};

struct ChoiceCase {
  std::string name;
  Machine machine;
  int cores;
  std::optional<double> load_at_start;
  int threads_at_start;
  std::vector<Step> steps;  // each window decoded on the count chosen before it
};

std::vector<Step> repeat(int n, Step step) { return std::vector<Step>(static_cast<std::size_t>(n), step); }

std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const std::vector<ChoiceCase> CASES = {
    // Nothing else runs: every core, however slow the windows.
    {"SlowIdleMachineKeepsEveryCore", SLOW_PC, 2, 0.0, 2,
     repeat(6, {0.0, 2}) + repeat(6, {0.1, 2}) + repeat(3, {0.3, 2})},
    {"FastIdleMachineKeepsEveryCore", FAST_PC, 2, 0.0, 2, repeat(10, {0.05, 2})},
    // One core taken at the start: one thread, then a try of two every so often;
    // two lose here, so each lost try doubles the wait (4, then 8 windows).
    {"LoadedMachineKeepsTheFasterCount", FAST_PC, 2, 1.0, 1,
     repeat(3, {1.0, 1}) + std::vector<Step>{{1.0, 2}, {1.0, 1}} + repeat(7, {1.0, 1}) +
         std::vector<Step>{{1.0, 2}, {1.0, 1}}},
    // A light load: the try of two threads wins and is kept; the try of one back
    // loses.
    {"LightLoadWhereTwoThreadsStillWin", LIGHTLY_LOADED_PC, 2, 0.7, 1,
     repeat(3, {0.7, 1}) + std::vector<Step>{{0.7, 2}, {0.7, 2}} + repeat(3, {0.7, 2}) +
         std::vector<Step>{{0.7, 1}, {0.7, 2}}},
    // A program starts midway: one thread is tried at once and wins.
    {"ALoadThatAppearsIsMetAtOnce", FAST_PC, 2, 0.0, 2,
     std::vector<Step>{{0.0, 2}, {1.0, 1}, {1.0, 1}} + repeat(3, {1.0, 1}) +
         std::vector<Step>{{1.0, 2}, {1.0, 1}}},
    // The program ends: every core again, from the first idle reading.
    {"ALoadThatEndsGivesEveryCoreBack", FAST_PC, 2, 1.0, 1, std::vector<Step>{{1.0, 1}, {0.1, 2}, {0.0, 2}}},
    // Between the two shares nothing changes: still loaded, still idle.
    {"LoadBetweenTheSharesKeepsTheState", FAST_PC, 2, 0.0, 2,
     repeat(6, {0.5, 2}) + std::vector<Step>{{1.0, 1}, {1.0, 1}} + repeat(3, {0.5, 1})},
    // No reading of the load: a slow machine tries one thread, finds it slower,
    // and goes back to two.
    {"WithoutAReadingTheMeasurementDecides", SLOW_PC, 2, UNKNOWN, 2,
     repeat(3, {UNKNOWN, 2}) + std::vector<Step>{{UNKNOWN, 1}, {UNKNOWN, 2}} + repeat(7, {UNKNOWN, 2}) +
         std::vector<Step>{{UNKNOWN, 1}, {UNKNOWN, 2}}},
    {"NeverAboveTheMaximumNorBelowOne", SLOW_PC, 1, UNKNOWN, 1, repeat(6, {UNKNOWN, 1}) + repeat(3, {2.0, 1})},
};

void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class ThreadChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(ThreadChoice, ThreadsFollowTheLoadAndTheMeasuredThroughput) {
  const ChoiceCase& c = GetParam();
  ThreadChooser chooser(c.cores, c.cores);
  chooser.restart(c.load_at_start);
  ASSERT_EQ(chooser.threads(), c.threads_at_start);
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    const Step& s = c.steps[i];
    const double decode = c.machine.decode_seconds(chooser.threads(), s.others_busy);
    EXPECT_EQ(chooser.after_window({decode, 5.0}, s.others_busy), s.expected) << "window " << i;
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

// A restart forgets the recording before: its try waits its full count again.
TEST(ThreadChoiceRestart, ForgetsTheRecordingBefore) {
  ThreadChooser chooser(2, 2);
  chooser.restart(UNKNOWN);
  for (int i = 0; i < PROBE_WINDOWS - 1; ++i) ASSERT_EQ(chooser.after_window({4.2, 5.0}, UNKNOWN), 2);
  chooser.restart(UNKNOWN);
  for (int i = 0; i < PROBE_WINDOWS - 1; ++i) EXPECT_EQ(chooser.after_window({4.2, 5.0}, UNKNOWN), 2);
  EXPECT_EQ(chooser.after_window({4.2, 5.0}, UNKNOWN), 1) << "the try comes after its full count";
}

}  // namespace
}  // namespace orvalis
