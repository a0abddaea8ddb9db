/*
 * Checks post_to_ui, which runs callables posted from any thread on the thread that installed an
 * owner widget with ui_post_install. From two threads, all 200 posts of each must run on the test
 * thread and in the order that thread posted them. Work still pending when the owner dies, or
 * posted afterwards, must never run, and ui_post_closed then reports the dispatcher closed.
 * Installing a new owner must make posting work again.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>
#include <atomic>
#include <thread>
#include <vector>

#include "core/async/ui_post.h"

using orvalis::post_to_ui;
using orvalis::ui_post_install;

namespace {

// Posted callables run only while this thread turns its event loop, so each test drains it before
// checking what ran.
void drain_events() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

TEST(UiPost, CallablesFromManyThreadsRunOnUiThreadInPostOrderPerThread) {
  QWidget owner;
  ui_post_install(&owner);
  const auto ui_thread = std::this_thread::get_id();
  std::vector<int> seen_a, seen_b;
  std::atomic<bool> wrong_thread{false};
  auto producer = [&](std::vector<int>& out) {
    for (int i = 0; i < 200; ++i)
      post_to_ui([&out, i, &wrong_thread, ui_thread] {
        if (std::this_thread::get_id() != ui_thread) wrong_thread = true;
        out.push_back(i);
      });
  };
  std::thread a(producer, std::ref(seen_a)), b(producer, std::ref(seen_b));
  a.join();
  b.join();
  // Both producers have joined, so all 400 posts are already made before the loop runs any of
  // them.
  drain_events();
  ASSERT_EQ(seen_a.size(), 200u);
  ASSERT_EQ(seen_b.size(), 200u);
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(seen_a[i], i);
    EXPECT_EQ(seen_b[i], i);
  }
  EXPECT_FALSE(wrong_thread);
}

TEST(UiPost, CallablesPostedBeforeOwnerDiesButRunAfterAreDropped) {
  int ran = 0;
  {
    QWidget owner;
    ui_post_install(&owner);
    post_to_ui([&] { ++ran; });
  }
  // A post made from another thread after the owner is gone must be dropped as well.
  std::thread t([&] { post_to_ui([&] { ++ran; }); });
  t.join();
  drain_events();
  EXPECT_EQ(ran, 0);
  EXPECT_TRUE(orvalis::ui_post_closed());
}

TEST(UiPost, NewOwnerReArmsTheDispatcher) {
  int ran = 0;
  { QWidget first; ui_post_install(&first); }
  QWidget second;
  ui_post_install(&second);
  post_to_ui([&] { ++ran; });
  drain_events();
  EXPECT_EQ(ran, 1);
}

}  // namespace

