#pragma once
// Work that runs off the UI thread, and the owner of every thread that runs it.
//
// BackgroundTasks owns the threads it starts: it joins the finished ones each time
// a new one starts, and joins all of them in join() (the program does this once the
// window is gone) and in its destructor. Each task is handed the stop token of its
// registry, and passes it on to whatever long wait it makes (a service call, a
// download, a decode): request_stop() makes those end at once, so that joining at
// exit does not wait for a network time-out. A task sees no other way to be stopped.
//
// One registry serves the whole process (background_tasks()) rather than one per
// widget: a task routinely outlives the widget that started it (a closed download
// dialog, a generation after the recording tab was rebuilt), and a widget that
// joined its tasks in its destructor would hold the UI thread for as long as a
// service call lasts. The widget side is guarded instead: run_in_background()
// hands the outcome to its context object only while that object still lives.
//
// Threads: start(), request_stop(), join() and unjoined() may be called from any thread,
// a task included (a task may start another; it must not join its own registry).
// run_in_background() is called on the UI thread. Throws std::system_error when no
// thread can be started.
#include <QObject>
#include <QPointer>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/async/exception_text.h"
#include "core/async/ui_post.h"

namespace orvalis {

class BackgroundTasks {
 public:
  BackgroundTasks() = default;
  // Requests stop and joins whatever still runs.
  ~BackgroundTasks();
  BackgroundTasks(const BackgroundTasks&) = delete;
  BackgroundTasks& operator=(const BackgroundTasks&) = delete;

  // Runs `task(stop_token())` on a new thread owned by this registry. An exception
  // that escapes the task is dropped (run_in_background turns them into text
  // first). Once stop has been requested, new tasks still run, with their token
  // already stopped.
  void start(std::function<void(std::stop_token)> task);
  // Stops the tokens of every task, those to come included. There is no way back.
  void request_stop() { stop_.request_stop(); }
  bool stop_requested() const { return stop_.stop_requested(); }
  // The token the tasks get, for work of the program that ends with them but runs
  // on threads of its own (the recogniser's decodes).
  std::stop_token stop_token() const { return stop_.get_token(); }
  // Waits until every task has ended, those started meanwhile included.
  void join();
  // Threads started and not yet joined (finished or not).
  std::size_t unjoined() const;

 private:
  struct Entry {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  std::vector<Entry> take_finished();

  mutable std::mutex mutex_;
  std::vector<Entry> threads_;
  std::stop_source stop_;
};

// The process's registry; the Application requests stop and joins it after the window is gone.
BackgroundTasks& background_tasks();
// background_tasks().request_stop() and .join().
void stop_background_tasks();
void join_background_tasks();

namespace background_detail {
// Calls `work(stop)` when it takes the token, `work()` otherwise.
template <class Work>
decltype(auto) invoke_work(Work& work, const std::stop_token& stop) {
  if constexpr (std::is_invocable_v<Work&, std::stop_token>) {
    return work(stop);
  } else {
    return work();
  }
}
template <class Work>
using work_result_t = decltype(invoke_work(std::declval<Work&>(), std::declval<const std::stop_token&>()));
}  // namespace background_detail

// Runs `work(stop)` (or `work()` when it takes no stop token) on a thread of
// background_tasks(), `stop` being the token of its task. On the UI thread afterwards, and
// only while `context` still lives (and the window with it):
//   - `on_done(*context, result)`, or `on_done(*context)` when work returns nothing;
//   - `on_error(*context, text)` when work threw, with the exception's text
//     (error_text: the message, or "erreur inconnue").
// Nothing of the context is touched off the UI thread: the callbacks get it as a
// reference there, so they need not capture it. `work` may post progress itself
// with post_to(QPointer, ...). The callbacks and the result must be copyable.
template <class Ctx, class Work, class OnDone, class OnError>
void run_in_background(Ctx* context, Work work, OnDone on_done, OnError on_error) {
  static_assert(std::is_base_of_v<QObject, Ctx>, "the context is a QObject");
  using Result = background_detail::work_result_t<Work>;
  QPointer<Ctx> ctx(context);
  background_tasks().start([ctx, work = std::move(work), on_done = std::move(on_done),
                            on_error = std::move(on_error)](std::stop_token stop) mutable {
    try {
      if constexpr (std::is_void_v<Result>) {
        background_detail::invoke_work(work, stop);
        post_to_ui([ctx, on_done]() mutable {
          if (ctx) on_done(*ctx);
        });
      } else {
        Result result = background_detail::invoke_work(work, stop);
        post_to_ui([ctx, on_done, result = std::move(result)]() mutable {
          if (ctx) on_done(*ctx, std::move(result));
        });
      }
    } catch (...) {
      const std::string text = error_text(std::current_exception());
      post_to_ui([ctx, on_error, text]() mutable {
        if (ctx) on_error(*ctx, text);
      });
    }
  });
}

// The same without a context object, for work whose callbacks guard their own
// targets: `on_done(result)` / `on_done()` or `on_error(text)` run on the UI thread
// while the window lives (what post_to_ui guarantees).
template <class Work, class OnDone, class OnError>
void run_in_background(Work work, OnDone on_done, OnError on_error) {
  using Result = background_detail::work_result_t<Work>;
  background_tasks().start([work = std::move(work), on_done = std::move(on_done),
                            on_error = std::move(on_error)](std::stop_token stop) mutable {
    try {
      if constexpr (std::is_void_v<Result>) {
        background_detail::invoke_work(work, stop);
        post_to_ui([on_done]() mutable { on_done(); });
      } else {
        Result result = background_detail::invoke_work(work, stop);
        post_to_ui([on_done, result = std::move(result)]() mutable { on_done(std::move(result)); });
      }
    } catch (...) {
      const std::string text = error_text(std::current_exception());
      post_to_ui([on_error, text]() mutable { on_error(text); });
    }
  });
}

// From any thread: runs `fn(*context)` on the UI thread if the context still lives
// then. For progress reports of a task started by run_in_background.
template <class Ctx, class Fn>
void post_to(const QPointer<Ctx>& context, Fn fn) {
  post_to_ui([context, fn]() mutable {
    if (context) fn(*context);
  });
}

}  // namespace orvalis
