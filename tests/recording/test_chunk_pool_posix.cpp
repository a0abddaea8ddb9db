// The window pool's threads on POSIX systems: their priority and scheduling.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <utility>

#include "core/recording/chunk_pool.h"

namespace orvalis {
namespace {

// Decoding takes an ordinary program's share of the CPU, never less (a lower
// priority leaves the live text almost nothing on a busy machine), in batch
// scheduling so that it does not preempt the window's thread.
TEST(ChunkPool, ThreadsRunAtOrdinaryPriorityInBatchScheduling) {
  std::promise<std::pair<int, int>> seen;
  ChunkPool pool(1, "test_pool");
  pool.submit([&] {
    errno = 0;
    const int nice_value = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    seen.set_value({nice_value, sched_getscheduler(0)});
  });
  auto f = seen.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const auto [nice_value, policy] = f.get();
  EXPECT_LE(nice_value, getpriority(PRIO_PROCESS, 0)) << "no lower than the program itself";
  EXPECT_EQ(policy, SCHED_BATCH);
}

}  // namespace
}  // namespace orvalis
