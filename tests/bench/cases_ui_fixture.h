#pragma once
// A small window holding the test bench and WAV archive tabs in a notebook, whose
// status line, journal, toasts and message boxes are recorded as events.
#include <QLabel>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTest>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "cases_fixture.h"
#include "gui/consultations/bench_tab.h"
#include "gui/consultations/wav_archive_tab.h"
#include "core/async/ui_post.h"

namespace orvalis::test {

struct Event {
  std::string kind;   // "status", "log", "toast", "box", "tab"
  std::string text;
  std::string extra;  // colour, box kind and title, toast duration and colour
};

class CasesUi : public CasesTree {
 protected:
  void SetUp() override {
    CasesTree::SetUp();
    window = std::make_unique<QWidget>();
    ui_post_install(window.get());
    notebook = new QTabWidget(window.get());
    auto* tab_rec = new QWidget;
    tab_test = new QWidget;
    tab_wav = new QWidget;
    notebook->addTab(tab_rec, "rec");
    notebook->addTab(tab_test, "test");
    notebook->addTab(tab_wav, "wav");
    CasesTabHost host;
    host.status = [this](const QString& m, const QString& c) { record("status", m, c.toStdString()); };
    host.log = [this](const QString& m) { record("log", m, ""); };
    host.toast = [this](const QString& m, int ms, const QString& c) {
      record("toast", m, std::to_string(ms) + " " + c.toStdString());
    };
    host.copy_text = [](QPlainTextEdit*) {};
    host.show_test_tab = [this] {
      record("tab", "", "");
      notebook->setCurrentWidget(tab_test);
    };
    host.box = [this](BoxKind k, const QString& title, const QString& text) {
      const char* kind = k == BoxKind::information ? "info" : k == BoxKind::warning ? "warning" : "error";
      record("box", text, std::string(kind) + " " + title.toStdString());
      test::turn_event_loop_as_a_box();  // as a real modal box does
    };
    bench = new TestBenchTab(tab_test, storage(), host, window.get());
    wav = new WavArchiveTab(tab_wav, bench, storage(), host, window.get());
  }

  void TearDown() override {
    window.reset();
    CasesTree::TearDown();
  }

  void record(const char* kind, const QString& text, const std::string& extra) {
    events.push_back({kind, text.toStdString(), extra});
    if (on_event) on_event(events.back());
  }

  std::vector<Event> of_kind(const std::string& kind) const {
    std::vector<Event> out;
    for (const auto& e : events) {
      if (e.kind == kind) out.push_back(e);
    }
    return out;
  }

  std::string last_log() const {
    const auto logs = of_kind("log");
    return logs.empty() ? "" : logs.back().text;
  }

  // Waits (running the event loop) until `pred` holds; false after `ms`.
  template <class Pred>
  bool wait_for(Pred pred, int ms = 5000) {
    return QTest::qWaitFor(pred, ms);
  }

  static std::string text_of(const QPlainTextEdit* box) { return box->toPlainText().toStdString(); }

  std::unique_ptr<QWidget> window;
  QTabWidget* notebook = nullptr;
  QWidget* tab_test = nullptr;
  QWidget* tab_wav = nullptr;
  TestBenchTab* bench = nullptr;
  WavArchiveTab* wav = nullptr;
  std::vector<Event> events;
  std::function<void(const Event&)> on_event;
};

// Colour of a label's text and a colour constant, both as "#rrggbb".
inline std::string label_colour(const QLabel* label) {
  return label->palette().color(QPalette::WindowText).name().toStdString();
}
inline std::string hex(const QString& colour) { return QColor(colour).name().toStdString(); }

}  // namespace orvalis::test
