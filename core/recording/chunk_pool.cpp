#include "core/recording/chunk_pool.h"

#ifdef __linux__
#include <pthread.h>
#include <sched.h>
#elif defined(_WIN32)
#include <windows.h>
#endif

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace orvalis {
namespace {

// The thread's name, and its place beside the other programs. Decoding takes an
// ordinary program's share of the CPU, never less: on a busy machine a lower
// priority turns a fair share into almost none, and the live text stops. Batch
// scheduling keeps it from preempting the window's thread when the decoder's
// threads, which wake each other many times per token, wake up; the window's
// thread does little, so it gets the core when it needs it. The threads the
// decoder starts from here inherit both (a whole file's decode lowers its own).
void set_up_this_thread(const std::string& name) {
#ifdef __linux__
  pthread_setname_np(pthread_self(), name.c_str());
  sched_param batch{};
  pthread_setschedparam(pthread_self(), SCHED_BATCH, &batch);
#elif defined(_WIN32)
  (void)name;
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL);
#else
  (void)name;
#endif
}

}  // namespace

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
    threads_.emplace_back([shared = shared_, name] {
      set_up_this_thread(name);
      for (;;) {
        std::function<void()> task;
        {
          std::unique_lock lock(shared->m);
          shared->cv.wait(lock, [&] { return shared->stopping || !shared->tasks.empty(); });
          if (shared->stopping) return;
          task = std::move(shared->tasks.front());
          shared->tasks.pop_front();
        }
        try {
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
