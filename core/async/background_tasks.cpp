/*
 * Owns the threads of background work. Each start() first joins threads whose task has set its
 * finished flag, then adds a new thread carrying the registry's stop token. join() takes the whole
 * list under the mutex and joins outside it, round after round, so tasks started meanwhile are
 * caught too. The destructor stops the tokens first, so join() does not wait out long waits.
 */
#include "core/async/background_tasks.h"

namespace orvalis {

BackgroundTasks::~BackgroundTasks() {
  request_stop();
  join();
}

std::vector<BackgroundTasks::Entry> BackgroundTasks::take_finished() {
  std::vector<Entry> done;
  std::lock_guard lk(mutex_);
  for (auto it = threads_.begin(); it != threads_.end();) {
    // The flag is the task's last act, so joining it waits only for the thread to return.
    if (it->finished->load()) {
      done.push_back(std::move(*it));
      it = threads_.erase(it);
    } else {
      ++it;
    }
  }
  return done;
}

void BackgroundTasks::start(std::function<void(std::stop_token)> task) {
  // Threads whose task has returned only have their last instructions left.
  for (Entry& e : take_finished()) e.thread.join();

  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lk(mutex_);
  // Reserving first keeps push_back from throwing once the thread runs; a running std::thread
  // destroyed unjoined ends the program.
  threads_.reserve(threads_.size() + 1);  // a started thread always finds its place
  threads_.push_back({std::thread([task = std::move(task), finished, stop = stop_.get_token()]() mutable {
                        try {
                          task(stop);
                        } catch (...) {
                        }
                        task = nullptr;  // its captures go before the thread counts as finished
                        finished->store(true);
                      }),
                      finished});
}

void BackgroundTasks::join() {
  while (true) {
    std::vector<Entry> batch;
    {
      std::lock_guard lk(mutex_);
      batch.swap(threads_);
    }
    if (batch.empty()) return;
    for (Entry& e : batch) e.thread.join();
  }
}

std::size_t BackgroundTasks::unjoined() const {
  std::lock_guard lk(mutex_);
  return threads_.size();
}

BackgroundTasks& background_tasks() {
  static BackgroundTasks tasks;
  return tasks;
}

void stop_background_tasks() { background_tasks().request_stop(); }

void join_background_tasks() { background_tasks().join(); }

}  // namespace orvalis
