// Background work: the outcome reaches its context on the UI thread while the
// context lives, errors arrive as text, every thread is joined, and a cancelled
// registry's tasks see the cancellation.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/async/background_tasks.h"
#include "core/async/ui_post.h"

namespace orvalis {
namespace {

using namespace std::chrono_literals;

// Turns the event loop until `done` holds; the bound is only a safety net.
bool pump_until(const std::function<bool()>& done) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > 20000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

class BackgroundWork : public ::testing::Test {
 protected:
  void SetUp() override { ui_post_install(&window_); }
  void TearDown() override { join_background_tasks(); }
  QWidget window_;
};

TEST_F(BackgroundWork, ResultReachesTheContextOnTheUiThread) {
  QObject context;
  const auto ui_thread = std::this_thread::get_id();
  std::optional<std::thread::id> worker, done_on;
  QObject* seen = nullptr;
  run_in_background(
      &context, [] { return std::this_thread::get_id(); },
      [&](QObject& ctx, std::thread::id id) {
        worker = id;
        done_on = std::this_thread::get_id();
        seen = &ctx;
      },
      [](QObject&, const std::string& e) { ADD_FAILURE() << e; });
  ASSERT_TRUE(pump_until([&] { return done_on.has_value(); }));
  EXPECT_NE(*worker, ui_thread) << "the work runs off the UI thread";
  EXPECT_EQ(*done_on, ui_thread);
  EXPECT_EQ(seen, &context);
}

TEST_F(BackgroundWork, ErrorsArriveAsText) {
  struct Case {
    const char* name;
    std::function<int()> work;
    std::string expected;
  };
  const Case cases[] = {
      {"french message", []() -> int { throw std::runtime_error("Fichier illisible : a.wav"); },
       "Fichier illisible : a.wav"},
      {"not a std::exception", []() -> int { throw 42; }, "erreur inconnue"},
  };
  for (const Case& c : cases) {
    QObject context;
    std::optional<std::string> error;
    bool done = false;
    const auto ui_thread = std::this_thread::get_id();
    run_in_background(
        &context, c.work, [&](QObject&, int) { done = true; },
        [&](QObject&, const std::string& e) {
          EXPECT_EQ(std::this_thread::get_id(), ui_thread);
          error = e;
        });
    ASSERT_TRUE(pump_until([&] { return error.has_value() || done; })) << c.name;
    EXPECT_FALSE(done) << c.name;
    EXPECT_EQ(error.value_or("(none)"), c.expected) << c.name;
  }
}

TEST_F(BackgroundWork, WorkWithoutResultAndWithoutContext) {
  int done = 0;
  std::optional<std::string> error;
  run_in_background([] {}, [&] { ++done; }, [&](const std::string& e) { error = e; });
  run_in_background([]() -> std::string { throw std::runtime_error("Délai dépassé"); },
                    [&](std::string) { ++done; }, [&](const std::string& e) { error = e; });
  ASSERT_TRUE(pump_until([&] { return done == 1 && error.has_value(); }));
  EXPECT_EQ(*error, "Délai dépassé");
}

// Work that takes a stop token gets its task's: the process registry's, not a
// token that can never stop; work that takes none still runs.
TEST_F(BackgroundWork, WorkTakingATokenGetsItsTasksToken) {
  QObject context;
  std::optional<bool> stoppable;
  int plain = 0;
  run_in_background(
      &context, [](std::stop_token stop) { return stop.stop_possible() && !stop.stop_requested(); },
      [&](QObject&, bool ok) { stoppable = ok; }, [](QObject&, const std::string& e) { ADD_FAILURE() << e; });
  run_in_background([] {}, [&] { ++plain; }, [](const std::string& e) { ADD_FAILURE() << e; });
  ASSERT_TRUE(pump_until([&] { return stoppable.has_value() && plain == 1; }));
  EXPECT_TRUE(*stoppable);
  EXPECT_FALSE(background_tasks().stop_requested());
}

TEST_F(BackgroundWork, NothingReachesAContextDeletedBeforeTheWorkEnds) {
  auto* context = new QObject;
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  std::atomic<bool> progressed{false};
  std::atomic<bool> work_ended{false};
  int touched = 0;
  QPointer<QObject> guard(context);
  run_in_background(
      context,
      [open, guard, &progressed, &work_ended, &touched] {
        open.wait();
        post_to(guard, [&touched](QObject&) { ++touched; });
        progressed = true;
        work_ended = true;
        return std::string("fini");
      },
      [&](QObject&, std::string) { ++touched; }, [&](QObject&, const std::string&) { ++touched; });
  delete context;
  gate.set_value();
  join_background_tasks();
  EXPECT_TRUE(work_ended.load());
  // Whatever the task posted is in the queue now: let it run.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_TRUE(progressed.load());
  EXPECT_EQ(touched, 0) << "neither progress nor outcome reaches a deleted context";
}

TEST_F(BackgroundWork, NothingRunsOnceTheWindowIsGone) {
  QObject context;
  int touched = 0;
  {
    QWidget window;
    ui_post_install(&window);
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    run_in_background(
        &context, [open] { open.wait(); }, [&](QObject&) { ++touched; },
        [&](QObject&, const std::string&) { ++touched; });
    // The window goes first; the task ends after.
    gate.set_value();
  }
  join_background_tasks();
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(touched, 0);
}

// ---- The registry ----

TEST(BackgroundTasksRegistry, JoinWaitsForATaskStillRunning) {
  BackgroundTasks tasks;
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  std::atomic<bool> ended{false};
  tasks.start([open, &ended](std::stop_token) {
    open.wait();
    ended = true;
  });
  EXPECT_EQ(tasks.unjoined(), 1u);
  auto joined = std::async(std::launch::async, [&] { tasks.join(); });
  EXPECT_NE(joined.wait_for(0s), std::future_status::ready) << "join returned while the task runs";
  gate.set_value();
  joined.get();
  EXPECT_TRUE(ended.load()) << "join returned only once the task had ended";
  EXPECT_EQ(tasks.unjoined(), 0u);
}

TEST(BackgroundTasksRegistry, TasksStartedByATaskDuringJoinAreJoinedToo) {
  BackgroundTasks tasks;
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  std::atomic<bool> inner_ended{false};
  tasks.start([&tasks, open, &inner_ended](std::stop_token) {
    open.wait();
    tasks.start([open, &inner_ended](std::stop_token) {
      open.wait();
      inner_ended = true;
    });
  });
  auto joined = std::async(std::launch::async, [&] { tasks.join(); });
  gate.set_value();
  joined.get();
  EXPECT_TRUE(inner_ended.load());
  EXPECT_EQ(tasks.unjoined(), 0u);
}

TEST(BackgroundTasksRegistry, FinishedThreadsAreJoinedAsNewOnesStart) {
  BackgroundTasks tasks;
  for (int i = 0; i < 50; ++i) {
    auto ran = std::make_shared<std::promise<void>>();
    auto ran_f = ran->get_future();
    tasks.start([ran](std::stop_token) { ran->set_value(); });
    ran_f.wait();
  }
  // Each start joins the threads whose task has returned; only the last few can
  // still be on their way out.
  EXPECT_LT(tasks.unjoined(), 50u);
  tasks.join();
  EXPECT_EQ(tasks.unjoined(), 0u);
}

TEST(BackgroundTasksRegistry, CancelIsSeenByItsTasksOnly) {
  BackgroundTasks tasks;
  BackgroundTasks other;
  std::atomic<bool> saw_cancel{false};
  std::atomic<bool> other_saw_cancel{false};
  std::promise<void> other_gate;
  std::shared_future<void> other_open = other_gate.get_future().share();
  auto started = std::make_shared<std::promise<void>>();
  auto started_f = started->get_future();
  tasks.start([&, started](std::stop_token stop) {
    started->set_value();
    while (!stop.stop_requested()) std::this_thread::yield();
    saw_cancel = true;
  });
  other.start([&, other_open](std::stop_token stop) {
    other_open.wait();
    other_saw_cancel = stop.stop_requested();
  });
  started_f.wait();
  tasks.request_stop();
  tasks.join();
  EXPECT_TRUE(saw_cancel.load());
  EXPECT_TRUE(tasks.stop_requested());
  EXPECT_FALSE(other.stop_requested());
  other_gate.set_value();
  other.join();
  EXPECT_FALSE(other_saw_cancel.load()) << "another registry's tasks go on";

  // A task started after the cancellation starts cancelled.
  std::atomic<bool> late_cancelled{false};
  tasks.start([&](std::stop_token stop) { late_cancelled = stop.stop_requested(); });
  tasks.join();
  EXPECT_TRUE(late_cancelled.load());
}

TEST(BackgroundTasksRegistry, DestructionCancelsAndJoins) {
  std::atomic<bool> ended{false};
  {
    BackgroundTasks tasks;
    auto started = std::make_shared<std::promise<void>>();
    auto started_f = started->get_future();
    tasks.start([&, started](std::stop_token stop) {
      started->set_value();
      while (!stop.stop_requested()) std::this_thread::yield();
      ended = true;
    });
    started_f.wait();
  }
  EXPECT_TRUE(ended.load());
}

}  // namespace
}  // namespace orvalis
