#pragma once
// A fixed pool of named worker threads that run submitted tasks in submission order
// (each thread takes the oldest waiting task). The threads are detached: they never
// keep the process alive, and shutdown() does not wait for them.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace orvalis {

class ChunkPool {
 public:
  // Starts `threads` threads named name_prefix + index (e.g. "whisper_chunk0").
  ChunkPool(std::size_t threads, const std::string& name_prefix);
  // Shuts down without waiting.
  ~ChunkPool();
  ChunkPool(const ChunkPool&) = delete;
  ChunkPool& operator=(const ChunkPool&) = delete;

  // Queues a task. A task that throws is ended quietly. After shutdown, tasks are
  // dropped and false is returned.
  bool submit(std::function<void()> task);
  // Refuses new tasks and drops those not yet started; running tasks finish on
  // their own. Never waits.
  void shutdown();
  std::size_t size() const { return size_; }

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  std::size_t size_;
};

// The window-transcription pool of the process: two threads named "whisper_chunk…",
// created on the first call (at start-up) and shared by every recording.
ChunkPool& _chunk_pool();

}  // namespace orvalis
