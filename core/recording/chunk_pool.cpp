/*
 * Implements ChunkPool as worker threads sharing one mutex-guarded deque of tasks and a condition
 * variable. submit appends a task and wakes one worker. Each worker takes the front task and runs
 * it outside the lock. shutdown sets the stopping flag, drops queued tasks and wakes every thread,
 * and join then waits for the threads to leave.
 */
#include "core/recording/chunk_pool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace orvalis {

struct ChunkPool::Shared {
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::function<void()>> tasks;
  bool stopping = false;
};

ChunkPool::ChunkPool(std::size_t threads, const std::string& name_prefix)
    : shared_(std::make_shared<Shared>()), size_(threads) {
  for (std::size_t i = 0; i < threads; ++i) {
    // Linux keeps at most 15 characters of a thread name.
    const std::string name = (name_prefix + std::to_string(i)).substr(0, 15);
    // Each thread holds its own copy of the shared_ptr, so the shared state outlives the pool
    // object for as long as any thread runs.
    threads_.emplace_back([shared = shared_, name] {
      set_up_pool_thread(name);
      for (;;) {
        std::function<void()> task;
        {
          std::unique_lock lock(shared->m);
          shared->cv.wait(lock, [&] { return shared->stopping || !shared->tasks.empty(); });
          // Stopping is checked before the queue, so a woken thread leaves even if tasks are still
          // queued.
          if (shared->stopping) return;
          task = std::move(shared->tasks.front());
          shared->tasks.pop_front();
        }
        try {
          // Running outside the lock lets other threads take tasks and submit proceed meanwhile;
          // an exception is swallowed so the thread keeps serving.
          task();
        } catch (...) {
        }
      }
    });
  }
}

ChunkPool::~ChunkPool() {
  shutdown();
  join();
}

void ChunkPool::join() {
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
}

bool ChunkPool::submit(std::function<void()> task) {
  {
    std::lock_guard lock(shared_->m);
    if (shared_->stopping) return false;
    shared_->tasks.push_back(std::move(task));
  }
  // Notifying after the lock is released spares the woken thread an immediate block on the mutex.
  shared_->cv.notify_one();
  return true;
}

void ChunkPool::shutdown() {
  {
    std::lock_guard lock(shared_->m);
    shared_->stopping = true;
    shared_->tasks.clear();
  }
  shared_->cv.notify_all();
}

ChunkPool& _chunk_pool() {
  // Never destroyed: the program joins it at the end (join), after which nothing
  // may submit to it any more.
  static ChunkPool* pool = new ChunkPool(2, "whisper_chunk");
  return *pool;
}

}  // namespace orvalis
