#pragma once
// A fixed pool of named worker threads that run submitted tasks in submission order
// (each thread takes the oldest waiting task). shutdown() does not wait for them;
// join() (the destructor too) waits for the task each one is running.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace orvalis {

class ChunkPool {
 public:
  // Starts `threads` threads named name_prefix + index (e.g. "whisper_chunk0").
  ChunkPool(std::size_t threads, const std::string& name_prefix);
  // Shuts down and joins.
  ~ChunkPool();
  ChunkPool(const ChunkPool&) = delete;
  ChunkPool& operator=(const ChunkPool&) = delete;

  // Queues a task. A task that throws is ended quietly. After shutdown, tasks are
  // dropped and false is returned.
  bool submit(std::function<void()> task);
  // Refuses new tasks and drops those not yet started; running tasks finish on
  // their own. Never waits.
  void shutdown();
  // After shutdown(): waits until every thread has ended its task and left. Called
  // once, by the thread that owns the pool.
  void join();
  std::size_t size() const { return size_; }

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  std::vector<std::thread> threads_;
  std::size_t size_;
};

// The platform's part (chunk_pool_posix.cpp, chunk_pool_win.cpp), run first by each
// thread of a pool: names the thread `name` (Linux keeps 15 characters) and gives it
// its place beside the other programs. Decoding takes an ordinary program's share of
// the CPU, never less: on a busy machine a lower priority turns a fair share into
// almost none, and the live text stops. On Linux batch scheduling keeps it from
// preempting the window's thread when the decoder's threads, which wake each other
// many times per token, wake up; the window's thread does little, so it gets the
// core when it needs it. The threads the decoder starts from a pool thread inherit
// both (a whole file's decode lowers its own).
void set_up_pool_thread(const std::string& name);

// The window-transcription pool of the process: two threads named "whisper_chunk…",
// created on the first call (at start-up) and shared by every recording; shut down
// when the window closes, joined when the program ends.
ChunkPool& _chunk_pool();

}  // namespace orvalis
