#pragma once
// The main window offscreen, a real service client and an in-process stand-in
// service on a loopback port; the login dialog is answered by a script.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "core/service/orvalis_client.h"
#include "core/profile/specialties.h"
#include "shell/shell_test_util.h"
#include "support/test_support.h"
#include "testing/memory_credential_store.h"
#include "testing/standin_service.h"
#include "core/base/folders.h"
#include "core/base/paths.h"
#include "support/failing_file_io.h"
#include "gui/consultations/cases_tabs.h"
#include "gui/service/login_dialog.h"
#include "support/typing.h"
#include "gui/consultations/bench_tab.h"
#include "core/letters/generation.h"
#include "core/letters/pending_letters.h"
#include "gui/main_window.h"
#include "gui/kit/message_box.h"
#include "core/async/ui_post.h"

namespace orvalis::test {

inline const std::string EMAIL = "dr.valdrec@example.fr";
inline const std::string PASSWORD = "mot de passe";

// Turns the event loop until `pred` holds or `ms` pass; returns whether it held.
inline bool wait_until(const std::function<bool()>& pred, int ms = 10000) {
  QElapsedTimer t;
  t.start();
  while (!pred()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

// The wait between rounds, fired by the test. Like a QTimer it fires only when
// armed, once per arming.
class ManualTimer : public RetryTimer {
 public:
  void arm(std::chrono::milliseconds delay, std::function<void()> on_fire) override {
    delays.push_back(delay);
    on_fire_ = std::move(on_fire);
    armed_ = true;
  }
  void cancel() override { armed_ = false; }
  bool armed() const override { return armed_; }
  void fire() {
    ASSERT_TRUE(armed_) << "fired while not armed";
    armed_ = false;
    on_fire_();
  }
  std::vector<std::chrono::milliseconds> delays;

 private:
  std::function<void()> on_fire_;
  bool armed_ = false;
};

// Answers the next login dialog as the doctor types `email` and `password`, from
// the event loop that its callers keep running. The first-time form (no address
// remembered) takes the address too.
inline void answer_next_login(const std::string& email, const std::string& password) {
  auto* poll = new QTimer(qApp);
  poll->setInterval(10);
  QObject::connect(poll, &QTimer::timeout, [poll, email, password] {
    QPointer<LoginDialog> d = qobject_cast<LoginDialog*>(QApplication::activeModalWidget());
    if (!d) return;
    poll->stop();
    poll->deleteLater();
    QTimer::singleShot(50, qApp, [d, email, password] {
      if (!d) return;
      if (d->email_edit()) type_text(d->email_edit(), QString::fromStdString(email));
      type_text(d->password_edit(), QString::fromStdString(password));
      QTest::keyClick(d->password_edit(), Qt::Key_Return);
    });
  });
  poll->start();
}

// The doctor loads a consultation's transcript in the test bench.
inline void click_bench_row(MainWindow& window, const std::filesystem::path& folder) {
  TestBenchTab* bench = test_bench_tab();
  ASSERT_NE(bench, nullptr);
  window.show_page(WindowPage::test);
  bench->_test_refresh_list();
  QListWidget* list = bench->test_listbox;
  const QString name = QString::fromStdString(folder.filename().string());
  QListWidgetItem* row = nullptr;
  for (int i = 0; i < list->count(); ++i)
    if (list->item(i)->text().contains(name)) row = list->item(i);
  ASSERT_NE(row, nullptr);
  list->scrollToItem(row);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(row).center());
  ASSERT_TRUE(bench->test_run_btn->isEnabled());
}

// The doctor loads a consultation's transcript in the test bench and sends it.
inline void click_bench_resend(MainWindow& window, const std::filesystem::path& folder) {
  ASSERT_NO_FATAL_FAILURE(click_bench_row(window, folder));
  QTest::mouseClick(test_bench_tab()->test_run_btn, Qt::LeftButton);
}

inline void pump_for(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

struct RecordedBox {
  BoxKind kind;
  QString title, text;
};

class FlowFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(storage.data());
    service.add_account(EMAIL, PASSWORD);
    service.set_request_log(true);  // the tests read what was sent
    service.start();
    client = std::make_unique<OrvalisClient>(storage.config(), store, service.base_url(), disk);
  }

  void TearDown() override {
    set_llm_service({});
    delete window.data();
    pump();
  }

  // The window, shown, with the UI-thread dispatcher pointed at it.
  MainWindow& make_window(MainWindowHooks hooks = {}) {
    hooks.message_box = [this](QWidget*, BoxKind k, const QString& title, const QString& text) {
      boxes.push_back({k, title, text});
      test::turn_event_loop_as_a_box();
      return true;  // a question is answered « Oui »
    };
    window = new MainWindow(std::move(hooks));
    ui_post_install(window);
    window->show();
    pump();
    return *window;
  }

  // The login dialog as the doctor answers it: each call takes the next answer
  // (true: logs in for real against the stand-in; false: closes the dialog).
  std::function<bool()> scripted_login() {
    return [this] {
      ++login_dialogs;
      const bool accept = login_answers.empty() ? false : login_answers.front();
      if (!login_answers.empty()) login_answers.pop_front();
      if (!accept) return false;
      client->login(EMAIL, PASSWORD);
      if (after_login) after_login();
      return true;
    };
  }

  // call_llm bound to the client, the login dialog answered by the script, the
  // waiting rule giving up after `wait_limit`.
  void use_client_for_llm(std::chrono::milliseconds wait_limit = FULL_WAIT_LIMIT) {
    use_client_for_generation(*client, scripted_login(), wait_limit);
  }

  // Logs in and stores a profile on the stand-in with a client of its own.
  void store_profile_on_service(const DoctorProfile& p) {
    TempDir other;
    OrvalisClient c(other.path() / "config.json", std::make_shared<MemoryCredentialStore>(),
                    service.base_url());
    c.login(EMAIL, PASSWORD);
    c.save_profile(p);
  }

  QString journal() const { return window ? window->log_box->toPlainText() : QString(); }
  QString status() const { return window ? window->status_label->text() : QString(); }

  TempDir dir;
  // Every part of the window is built with this storage; a test plugs a failing
  // io into the slot.
  FileIoSlot disk;
  Storage storage{dir.path() / "Orvalis", disk};
  StandinService service;
  std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
  std::unique_ptr<OrvalisClient> client;
  QPointer<MainWindow> window;
  std::deque<bool> login_answers;
  std::function<void()> after_login;
  int login_dialogs = 0;
  std::vector<RecordedBox> boxes;
};

}  // namespace orvalis::test
