// One program per base folder, within one process: the lock, the socket, the request
// to show the window and what ends the wait of a later start. The same through two
// real processes of the program is in test_app_second_start.cpp.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLocalSocket>
#include <QLockFile>
#include <QWidget>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "support/test_support.h"
#include "app/single_instance.h"

namespace orvalis {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Ask = SingleInstance::Ask;
using Start = SingleInstance::Start;

// Bound for what must come (a later start always ends within its own bound).
constexpr auto GENEROUS = 60s;

QString qpath(const fs::path& p) { return QString::fromStdU16String(p.u16string()); }

// Turns this thread's event loop (where the first program answers) until `f` is ready.
template <class T>
T turn_loop_until(std::future<T>& f) {
  while (f.wait_for(0ms) != std::future_status::ready)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return f.get();
}

struct LaterStart {
  Start start;
  std::optional<Ask> ask;
};

// A later start of the program over `base`, on a thread of its own (as a second
// process would be), while this thread serves the first one.
LaterStart later_start(const fs::path& base, std::chrono::milliseconds bound = GENEROUS) {
  auto done = std::async(std::launch::async, [&base, bound] {
    SingleInstance later(base);
    LaterStart out{later.acquire(), std::nullopt};
    if (out.start == Start::already_running) out.ask = later.ask_running_to_show(bound);
    return out;
  });
  return turn_loop_until(done);
}

class SingleInstanceTest : public ::testing::Test {
 protected:
  SingleInstanceTest() { fs::create_directories(base_); }
  test::TempDir tmp_;
  fs::path base_ = tmp_.path() / "Orvalis";
};

TEST_F(SingleInstanceTest, FirstStartTakesTheLockAndListensALaterOneFindsItTaken) {
  SingleInstance first(base_);
  ASSERT_EQ(first.acquire(), Start::first) << first.error_text().toStdString();
  EXPECT_TRUE(first.listening());
  EXPECT_TRUE(fs::exists(base_ / INSTANCE_LOCK_FILE));
  EXPECT_EQ(first.holder_pid(), QCoreApplication::applicationPid());
  EXPECT_TRUE(first.error_text().isEmpty());

  SingleInstance second(base_);
  EXPECT_EQ(second.acquire(), Start::already_running);
  EXPECT_FALSE(second.listening());
  EXPECT_TRUE(second.error_text().isEmpty());
}

// The window comes out of the taskbar in the state it had before (maximised stays
// maximised), shown and active; the later start hears that it was done.
TEST_F(SingleInstanceTest, LaterStartBringsTheWindowToTheFront) {
  struct Case {
    const char* name;
    Qt::WindowStates before;
    bool shown;
    Qt::WindowStates after;
  };
  const Case cases[] = {
      {"minimised", Qt::WindowMinimized, true, Qt::WindowNoState},
      {"maximised then minimised", Qt::WindowMaximized | Qt::WindowMinimized, true, Qt::WindowMaximized},
      {"hidden", Qt::WindowNoState, false, Qt::WindowNoState},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SingleInstance first(base_);
    ASSERT_EQ(first.acquire(), Start::first);
    QWidget window;
    window.setWindowState(c.before);
    if (c.shown) window.show();
    int requests = 0;
    first.on_show_request(
        [&] {
          ++requests;
          bring_to_front(window);
        },
        window);

    const LaterStart later = later_start(base_);
    EXPECT_EQ(later.start, Start::already_running);
    EXPECT_EQ(later.ask, Ask::shown);
    EXPECT_EQ(requests, 1);
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.isMinimized());
    EXPECT_EQ(window.windowState() & ~Qt::WindowActive, c.after);
  }
}

// A start while the first one is still building its window is answered, and the
// window comes forward once it exists.
TEST_F(SingleInstanceTest, RequestBeforeTheWindowExistsIsCarriedOutWhenItDoes) {
  SingleInstance first(base_);
  ASSERT_EQ(first.acquire(), Start::first);
  EXPECT_EQ(later_start(base_).ask, Ask::shown);

  QObject window;
  int requests = 0;
  first.on_show_request([&] { ++requests; }, window);
  EXPECT_EQ(requests, 1);
  EXPECT_EQ(later_start(base_).ask, Ask::shown);
  EXPECT_EQ(requests, 2);
}

// Whatever a peer sends besides the request is not one: nothing is shown and it
// gets no answer.
TEST_F(SingleInstanceTest, OnlyTheRequestLineIsAnswered) {
  SingleInstance first(base_);
  ASSERT_EQ(first.acquire(), Start::first);
  QObject window;
  int requests = 0;
  first.on_show_request([&] { ++requests; }, window);

  for (const QByteArray& sent : {QByteArray("bonjour\n"), QByteArray("afficher"), QByteArray(200, 'a')}) {
    SCOPED_TRACE(sent.left(20).toStdString());
    auto reply = std::async(std::launch::async, [name = first.server_name(), sent] {
      QLocalSocket peer;
      peer.connectToServer(name);
      if (!peer.waitForConnected(30000)) return QByteArray("not connected");
      peer.write(sent);
      peer.waitForBytesWritten(30000);
      QByteArray got;
      while (peer.waitForReadyRead(30000)) got += peer.readAll();  // until it hangs up
      return got + peer.readAll();
    });
    EXPECT_EQ(turn_loop_until(reply), QByteArray());
  }
  EXPECT_EQ(requests, 0);
}

// Once the window is gone the first program no longer answers; a later start waits
// for its lock and, when it is given back, becomes the first itself.
TEST_F(SingleInstanceTest, LaterStartTakesTheLockGivenBackWhileItWaits) {
  QLockFile holder(qpath(base_ / INSTANCE_LOCK_FILE));
  ASSERT_TRUE(holder.tryLock(0));
  SingleInstance later(base_);
  ASSERT_EQ(later.acquire(), Start::already_running);

  std::thread giver([&holder] {
    std::this_thread::sleep_for(300ms);  // while the later start waits
    holder.unlock();
  });
  const Ask asked = later.ask_running_to_show(GENEROUS);
  giver.join();
  EXPECT_EQ(asked, Ask::became_first);
  EXPECT_TRUE(later.listening());
  EXPECT_EQ(later.holder_pid(), QCoreApplication::applicationPid());
}

TEST_F(SingleInstanceTest, WindowGoneStopsTheAnswers) {
  SingleInstance first(base_);
  ASSERT_EQ(first.acquire(), Start::first);
  auto window = std::make_unique<QObject>();
  first.on_show_request([] {}, *window);
  window.reset();
  EXPECT_FALSE(first.listening());
  EXPECT_EQ(later_start(base_, 300ms).ask, Ask::no_answer);
  EXPECT_TRUE(fs::exists(base_ / INSTANCE_LOCK_FILE)) << "the lock stays until the program ends";
}

// A lock whose holder is running (its lock file open and locked) is never taken,
// however long nobody answers; one whose number belongs to a program of the same
// name that does not hold it open (here: this process, after the lock was left
// behind) is taken over at the bound.
TEST_F(SingleInstanceTest, SilentHolderKeepsItsLockAnAbandonedLockIsTakenOver) {
  const fs::path lock_file = base_ / INSTANCE_LOCK_FILE;
  {
    QLockFile holder(qpath(lock_file));
    ASSERT_TRUE(holder.tryLock(0));
    EXPECT_EQ(later_start(base_, 300ms).ask, Ask::no_answer);
    EXPECT_TRUE(holder.isLocked());
    EXPECT_TRUE(fs::exists(lock_file));

    // What a holder that died without giving its lock back leaves: the same content,
    // here an hour old (age alone never makes it stale).
    const std::string left = test::read_file_bytes(lock_file);
    holder.unlock();
    test::write_file_bytes(lock_file, left);
    fs::last_write_time(lock_file, fs::file_time_type::clock::now() - 1h);
  }
  SingleInstance later(base_);
  ASSERT_EQ(later.acquire(), Start::already_running) << "a lock naming a running program of this name";
  EXPECT_EQ(later.ask_running_to_show(300ms), Ask::became_first);
  EXPECT_TRUE(later.listening());
}

TEST_F(SingleInstanceTest, SocketNameFollowsTheFolderNotItsSpelling) {
  const fs::path other = tmp_.path() / "Autre";
  fs::create_directories(other);
  fs::create_directory_symlink(base_, tmp_.path() / "lien");
  const QString name = SingleInstance::server_name_for(base_);
  EXPECT_TRUE(name.startsWith("orvalis-")) << name.toStdString();
  EXPECT_NE(SingleInstance::server_name_for(other), name);
  EXPECT_EQ(SingleInstance::server_name_for(tmp_.path() / "lien"), name);
  EXPECT_EQ(SingleInstance::server_name_for(base_ / "data" / ".."), name);

  SingleInstance here(base_), there(other);
  EXPECT_EQ(here.acquire(), Start::first);
  EXPECT_EQ(there.acquire(), Start::first);
  EXPECT_TRUE(here.listening() && there.listening());
}

// A base folder where no file can be made (here it is a plain file): the start says
// why, without a socket.
TEST_F(SingleInstanceTest, LockThatCannotBeMadeIsSaid) {
  const fs::path not_a_folder = tmp_.path() / "fichier";
  test::write_file_bytes(not_a_folder, "x");
  SingleInstance first(not_a_folder);
  EXPECT_EQ(first.acquire(), Start::lock_failed);
  const std::string text = first.error_text().toStdString();
  EXPECT_EQ(text.rfind("Impossible de créer le verrou " + (not_a_folder / INSTANCE_LOCK_FILE).string(), 0), 0u)
      << text;
  EXPECT_FALSE(first.listening());
}

}  // namespace
}  // namespace orvalis
