#include "core/async/background_tasks.h"

namespace orvalis {
namespace {

// The cancellation flag of the registry that started the current thread.
thread_local const std::atomic<bool>* t_cancelled = nullptr;

}  // namespace

BackgroundTasks::~BackgroundTasks() {
  cancel();
  join();
}

std::vector<BackgroundTasks::Entry> BackgroundTasks::take_finished() {
  std::vector<Entry> done;
  std::lock_guard lk(mutex_);
  for (auto it = threads_.begin(); it != threads_.end();) {
    if (it->finished->load()) {
      done.push_back(std::move(*it));
      it = threads_.erase(it);
    } else {
      ++it;
    }
  }
  return done;
}

void BackgroundTasks::start(std::function<void()> task) {
  // Threads whose task has returned only have their last instructions left.
  for (Entry& e : take_finished()) e.thread.join();

  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lk(mutex_);
  threads_.reserve(threads_.size() + 1);  // a started thread always finds its place
  threads_.push_back({std::thread([task = std::move(task), finished, flag = &cancelled_]() mutable {
                        t_cancelled = flag;
                        try {
                          task();
                        } catch (...) {
                        }
                        task = nullptr;  // its captures go before the thread counts as finished
                        finished->store(true);
                      }),
                      finished});
}

void BackgroundTasks::cancel() { cancelled_.store(true); }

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

void cancel_background_tasks() { background_tasks().cancel(); }

void join_background_tasks() { background_tasks().join(); }

bool background_task_cancelled() { return t_cancelled && t_cancelled->load(); }

}  // namespace orvalis
