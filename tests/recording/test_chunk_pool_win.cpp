// The window pool's threads on Windows: their priority.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <future>

#include "core/recording/chunk_pool.h"

namespace orvalis {
namespace {

// Decoding takes an ordinary program's share of the CPU, never less: a lower
// priority leaves the live text almost nothing on a busy machine.
TEST(ChunkPool, ThreadsRunAtOrdinaryPriority) {
  std::promise<int> seen;
  ChunkPool pool(1, "test_pool");
  pool.submit([&] { seen.set_value(GetThreadPriority(GetCurrentThread())); });
  auto f = seen.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(f.get(), THREAD_PRIORITY_NORMAL);
}

}  // namespace
}  // namespace orvalis
