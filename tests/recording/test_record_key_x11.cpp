// The recording key system-wide on a real X server: a private Xvfb started by this
// program, another program's window holding the keyboard, and the key sent by
// xdotool as a keyboard (or a foot pedal) would. Skipped only where Xvfb or xdotool
// is missing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QProcess>
#include <QTest>

#include <string>
#include <xcb/xcb.h>

#include "recording_tab_fixture.h"
#include "support/qt_test_run.h"
#include "support/xvfb.h"
#include "app/global_hotkey.h"

namespace {

std::string g_skip_reason;   // Xvfb or xdotool missing
std::string g_start_error;   // Xvfb there but not started: a failure
QString g_xdotool;

}  // namespace

namespace orvalis {
namespace {

using namespace std::chrono_literals;
using testing::noise_samples;
using testing::pump_until;

class SystemWideRecordKey : public RecordingTabTest {
 protected:
  void SetUp() override {
    if (!g_skip_reason.empty()) GTEST_SKIP() << g_skip_reason;
    ASSERT_TRUE(g_start_error.empty()) << g_start_error;
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    RecordingTabTest::SetUp();
    feed_->samples = noise_samples(20 * BLOCK_FRAMES, 0.4f, 17);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_));
  }
  void TearDown() override {
    if (other_.state() != QProcess::NotRunning) {
      other_.kill();
      other_.waitForFinished(30000);
    }
    RecordingTabTest::TearDown();
  }

  // The program's own wiring (main): the key to the recording tab.
  GlobalHotkey* install() {
    return install_system_wide_record_key(*window_, [this] { tab_->press_record_key(); });
  }
  // Runs xdotool to its end; its standard output, trimmed.
  QString xdotool(const QStringList& args) {
    QProcess p;
    p.start(g_xdotool, args);
    EXPECT_TRUE(p.waitForFinished(30000)) << args.join(' ').toStdString();
    EXPECT_EQ(p.exitCode(), 0) << args.join(' ').toStdString() << ": " << p.readAllStandardError().toStdString();
    return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
  }
  // Another program's window, given the keyboard; returns its X id.
  QString other_window_takes_the_keyboard() {
    other_.start(QStringLiteral("xmessage"), {"-name", "dossier_patient", "Dossier patient"});
    EXPECT_TRUE(other_.waitForStarted(30000));
    const QString id = xdotool({"search", "--sync", "--onlyvisible", "--classname", "dossier_patient"}).section('\n', 0, 0);
    xdotool({"windowfocus", "--sync", id});
    EXPECT_EQ(xdotool({"getwindowfocus", "-f"}), id);
    EXPECT_NE(id.toULongLong(), qulonglong(window_->winId()));
    EXPECT_TRUE(pump_until([&] { return !window_->isActiveWindow(); }, 20s));
    return id;
  }
  int consultations_started() const { return int(journal().count(QStringLiteral("Nouvelle consultation : "))); }
  // A new fake microphone for the next consultation.
  void next_feed(unsigned seed) {
    feed_ = std::make_shared<testing::FakeFeed>();
    feed_->samples = noise_samples(20 * BLOCK_FRAMES, 0.4f, seed);
    microphone_.use(testing::fake_stream_factory(feed_));
  }
  // Where a top-level window stands among the screen's windows, bottom first (no
  // window manager here: top-level windows are the root window's children).
  static int stacking_position(xcb_window_t window) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
    int position = -1;
    if (tree) {
      const xcb_window_t* children = xcb_query_tree_children(tree);
      for (int i = 0; i < xcb_query_tree_children_length(tree); ++i)
        if (children[i] == window) position = i;
      free(tree);
    }
    xcb_disconnect(c);
    return position;
  }
  // The folder of the last consultation holds its recording and its transcript.
  void expect_folder_complete() {
    const auto folder = tab_->consultation_dir();
    ASSERT_TRUE(folder.has_value());
    EXPECT_EQ(testing::read_wav_pcm16(*folder / "audio.wav").size(), 20u * BLOCK_FRAMES);
    EXPECT_NE(test::read_file_bytes(*folder / "transcription_brute.txt").find(model_->text), std::string::npos);
  }

  QProcess other_;
};

TEST_F(SystemWideRecordKey, FromAnotherProgramsWindowTheKeyStartsThenStopsAndTheFolderIsComplete) {
  GlobalHotkey* grab = install();
  ASSERT_TRUE(grab->active()) << grab->unavailable_reason().toStdString();
  EXPECT_FALSE(journal().contains(QStringLiteral("Raccourci")));
  const QString other = other_window_takes_the_keyboard();

  xdotool({"key", "F9"});
  ASSERT_TRUE(pump_until([&] { return tab_->is_recording(); }, 20s));
  ASSERT_TRUE(feed_->wait_delivered(20s));
  // The second press with Caps Lock on: the grab covers the lock states too.
  xdotool({"key", "Caps_Lock", "F9", "Caps_Lock"});
  ASSERT_TRUE(pump_until([&] { return !tab_->is_recording(); }, 20s));
  ASSERT_TRUE(wait_ready());
  expect_folder_complete();
  EXPECT_EQ(consultations_started(), 1);
  EXPECT_TRUE(boxes_.empty());
  // The other program kept the keyboard all along.
  EXPECT_EQ(xdotool({"getwindowfocus", "-f"}), other);
}

// Shift pressed while the key is down and let go after it, as seen in use: the next
// press stops the recording. The key's release then carries Shift; the grab used to
// drop it, so the key stayed "held" and the Stop press was taken for a repeat.
// Then the other orders, Shift+F9 (the key too), and Ctrl+F9 (another program's).
TEST_F(SystemWideRecordKey, ShiftAroundTheKeyInEitherOrderNeverSwallowsTheNextPress) {
  ASSERT_TRUE(install()->active());
  const QString other = other_window_takes_the_keyboard();
  const struct {
    const char* name;
    QStringList keys;
  } orders[] = {
      {"F9 down, Shift down, F9 up, Shift up", {"keydown", "F9", "keydown", "shift", "keyup", "F9", "keyup", "shift"}},
      {"F9 down, Shift down, Shift up, F9 up", {"keydown", "F9", "keydown", "shift", "keyup", "shift", "keyup", "F9"}},
      {"Shift down, F9 down, Shift up, F9 up", {"keydown", "shift", "keydown", "F9", "keyup", "shift", "keyup", "F9"}},
      {"Shift down, F9 down, F9 up, Shift up", {"keydown", "shift", "keydown", "F9", "keyup", "F9", "keyup", "shift"}},
  };
  int started = 0;
  for (const auto& order : orders) {
    next_feed(30u + unsigned(started));
    xdotool(order.keys);
    ASSERT_TRUE(pump_until([&] { return tab_->is_recording(); }, 20s)) << order.name;
    EXPECT_EQ(consultations_started(), ++started);
    ASSERT_TRUE(feed_->wait_delivered(20s));
    xdotool({"key", "F9"});
    ASSERT_TRUE(pump_until([&] { return !tab_->is_recording(); }, 10s))
        << order.name << ": the next F9 was swallowed, the recording runs on";
    ASSERT_TRUE(wait_ready());
    expect_folder_complete();
  }
  // Ctrl+F9 is left to the program in front; the next F9 counts.
  xdotool({"key", "ctrl+F9"});
  pump_until([] { return false; }, 300ms);
  EXPECT_FALSE(tab_->is_recording());
  next_feed(40);
  xdotool({"key", "F9"});
  ASSERT_TRUE(pump_until([&] { return tab_->is_recording(); }, 20s));
  ASSERT_TRUE(feed_->wait_delivered(20s));
  xdotool({"key", "F9"});
  ASSERT_TRUE(pump_until([&] { return !tab_->is_recording(); }, 20s));
  ASSERT_TRUE(wait_ready());
  EXPECT_EQ(consultations_started(), started + 1);
  EXPECT_TRUE(boxes_.empty());
  EXPECT_EQ(xdotool({"getwindowfocus", "-f"}), other);
}

// The grab alone, each sequence run in one quick burst, well within the time after
// which a key that sent nothing counts as up: every press counts, so every release
// reached the grab, whatever modifier came with it.
TEST_F(SystemWideRecordKey, EveryPressOfAQuickBurstWithShiftAroundTheKeyCounts) {
  int presses = 0;
  GlobalHotkey grab(RECORD_TOGGLE_KEY, [&] { ++presses; });
  ASSERT_TRUE(grab.active()) << grab.unavailable_reason().toStdString();
  const QString other = other_window_takes_the_keyboard();
  const QString mine = QString::number(qulonglong(window_->winId()));
  xdotool({"keydown", "F9", "keydown", "shift", "keyup", "F9", "keyup", "shift",   // 1
           "keydown", "F9", "keydown", "shift", "keyup", "shift", "keyup", "F9",   // 2
           "keydown", "shift", "keydown", "F9", "keyup", "shift", "keyup", "F9",   // 3: Shift+F9
           "keydown", "shift", "keydown", "F9", "keyup", "F9", "keyup", "shift",   // 4
           "keydown", "F9", "keydown", "ctrl", "keyup", "F9", "keyup", "ctrl",     // 5
           "key", "ctrl+F9", "key", "alt+F9",                                      // not the key
           "key", "F9",                                                            // 6
           // The keyboard's focus moves to another window while the key is down.
           "keydown", "F9", "windowfocus", mine, "keyup", "F9", "windowfocus", other,  // 7
           "key", "F9"});                                                          // 8
  EXPECT_TRUE(pump_until([&] { return presses == 8; }, 10s)) << presses << " presses counted";
  pump_until([] { return false; }, 300ms);
  EXPECT_EQ(presses, 8);
}

// A box of the program waits behind another program's window: the key (a pedal)
// toggles nothing, brings the box and its window to the front with the keyboard,
// and rings the bell.
TEST_F(SystemWideRecordKey, WhileABoxWaitsBehindAnotherProgramTheKeyBringsItForwardAndRings) {
  int bells = 0;
  tab_->bell = [&] { ++bells; };
  ASSERT_TRUE(install()->active());
  auto* box = new QMessageBox(QMessageBox::Critical, QStringLiteral("Erreur"),
                              QStringLiteral("Le service ne répond pas."), QMessageBox::Ok, window_);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::ApplicationModal);
  box->show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(box));
  const QString other = other_window_takes_the_keyboard();
  ASSERT_TRUE(pump_until([&] { return !box->isActiveWindow(); }, 20s));
  const auto other_id = xcb_window_t(other.toULongLong());
  const auto box_id = xcb_window_t(box->winId());
  const auto window_id = xcb_window_t(window_->winId());
  ASSERT_GT(stacking_position(other_id), stacking_position(box_id));
  ASSERT_GT(stacking_position(other_id), stacking_position(window_id));

  xdotool({"key", "F9"});
  ASSERT_TRUE(pump_until([&] { return bells == 1; }, 20s));
  EXPECT_TRUE(pump_until([&] { return box->isActiveWindow(); }, 20s));
  EXPECT_EQ(xdotool({"getwindowfocus", "-f"}).toULongLong(), qulonglong(box_id));
  EXPECT_TRUE(pump_until([&] { return stacking_position(box_id) > stacking_position(other_id); }, 20s));
  EXPECT_GT(stacking_position(window_id), stacking_position(other_id));
  EXPECT_FALSE(tab_->is_recording());
  EXPECT_EQ(consultations_started(), 0);

  // The doctor closes the box; the key works again.
  box->close();
  ASSERT_TRUE(pump_until([] { return QApplication::activeModalWidget() == nullptr; }, 20s));
  xdotool({"key", "F9"});
  ASSERT_TRUE(pump_until([&] { return tab_->is_recording(); }, 20s));
  ASSERT_TRUE(feed_->wait_delivered(20s));
  xdotool({"key", "F9"});
  ASSERT_TRUE(pump_until([&] { return !tab_->is_recording(); }, 20s));
  ASSERT_TRUE(wait_ready());
  expect_folder_complete();
  EXPECT_EQ(bells, 1);
}

// The program's own window in front: the grab and the window's key are both armed,
// and a press still toggles once.
TEST_F(SystemWideRecordKey, InTheProgramsOwnWindowAPressTogglesOnce) {
  ASSERT_TRUE(install()->active());
  window_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_));
  xdotool({"key", "F9"});
  ASSERT_TRUE(pump_until([&] { return tab_->is_recording(); }, 20s));
  ASSERT_TRUE(feed_->wait_delivered(20s));
  // A second toggle from the same press would stop it here.
  pump_until([] { return false; }, 200ms);
  EXPECT_TRUE(tab_->is_recording());
  xdotool({"key", "F9"});
  ASSERT_TRUE(pump_until([&] { return !tab_->is_recording(); }, 20s));
  ASSERT_TRUE(wait_ready());
  pump_until([] { return false; }, 200ms);
  EXPECT_EQ(consultations_started(), 1);
  expect_folder_complete();
}

// Another program holds the key already: the grab is refused, the journal says so
// once, and the key still works while the window is in front, Shift or not.
TEST_F(SystemWideRecordKey, KeyTakenByAnotherProgramLeavesTheWindowKey) {
  xcb_connection_t* rival = xcb_connect(nullptr, nullptr);
  ASSERT_EQ(xcb_connection_has_error(rival), 0);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(rival)).data->root;
  xcb_generic_error_t* error = xcb_request_check(
      rival, xcb_grab_key_checked(rival, 1, root, 0, XCB_GRAB_ANY, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
  ASSERT_EQ(error, nullptr);

  GlobalHotkey* grab = install();
  EXPECT_FALSE(grab->active());
  EXPECT_EQ(grab->unavailable_reason(), QStringLiteral("la touche F9 est déjà prise par un autre programme"));
  EXPECT_EQ(journal().split('\n', Qt::SkipEmptyParts),
            QStringList{QStringLiteral("Raccourci F9 actif seulement quand la fenêtre d'Orvalis est au premier "
                                       "plan (raccourci global indisponible : la touche F9 est déjà prise par un "
                                       "autre programme).")});
  // The other program lets go; the round trip makes sure the server has done it.
  xcb_ungrab_key(rival, XCB_GRAB_ANY, root, 0);
  free(xcb_get_input_focus_reply(rival, xcb_get_input_focus(rival), nullptr));
  xcb_disconnect(rival);

  window_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_));
  xdotool({"key", "F9"});
  ASSERT_TRUE(pump_until([&] { return tab_->is_recording(); }, 20s));
  ASSERT_TRUE(feed_->wait_delivered(20s));
  xdotool({"key", "F9"});
  ASSERT_TRUE(pump_until([&] { return !tab_->is_recording(); }, 20s));
  ASSERT_TRUE(wait_ready());
  expect_folder_complete();
  // The window's key with Shift around it: Shift let go after the key, then
  // Shift+F9, each counts.
  next_feed(50);
  xdotool({"keydown", "F9", "keydown", "shift", "keyup", "F9", "keyup", "shift"});
  ASSERT_TRUE(pump_until([&] { return tab_->is_recording(); }, 20s));
  ASSERT_TRUE(feed_->wait_delivered(20s));
  xdotool({"key", "shift+F9"});
  ASSERT_TRUE(pump_until([&] { return !tab_->is_recording(); }, 20s));
  ASSERT_TRUE(wait_ready());
  expect_folder_complete();
  EXPECT_EQ(consultations_started(), 2);
  EXPECT_EQ(journal().count(QStringLiteral("Raccourci F9")), 1);
}

}  // namespace
}  // namespace orvalis

int main(int argc, char** argv) {
  const orvalis::test::TestDisplay display = orvalis::test::start_test_display(argc, argv);
  g_skip_reason = display.skip_reason;
  g_start_error = display.start_error;
  g_xdotool = display.xdotool;
  orvalis::test::run_tests_in_qapplication(argc, argv);
}
