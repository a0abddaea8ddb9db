/*
 * Builds the test-bench and WAV-archive tabs on a main window and keeps a process-wide guarded
 * pointer to each, so free functions can reach them without the window. Each tab gets a host
 * bundle of callbacks that routes status, log, toast, copy and dialog requests back to the window.
 * build_test_tab must run before build_wav_tab, because the archive tab receives the bench pointer
 * when it is constructed.
 */
#include "transcript_claude_vps/cases/cases_tabs.h"

#include <QPointer>

#include "transcript_claude_vps/cases/test_bench_tab.h"
#include "transcript_claude_vps/cases/wav_archive_tab.h"
#include "transcript_claude_vps/shell/main_window.h"

namespace orvalis {
namespace {

// QPointer turns null when the tab is destroyed, so the accessors below return null and the
// refresh wrappers do nothing instead of touching a dead object.
QPointer<TestBenchTab> g_bench;
QPointer<WavArchiveTab> g_wav;

}  // namespace

CasesTabHost cases_tab_host(MainWindow& window) {
  // Every callback captures this guarded pointer, so a status, log, toast, copy or tab-switch
  // request made after the window is gone does nothing.
  QPointer<MainWindow> w(&window);
  CasesTabHost host;
  host.status = [w](const QString& m, const QString& c) {
    if (w) w->_status(m, c);
  };
  host.log = [w](const QString& m) {
    if (w) w->_log(m);
  };
  host.toast = [w](const QString& m, int ms, const QString& c) {
    if (w) w->_show_toast(m, ms, c);
  };
  host.copy_text = [w](QPlainTextEdit* box) {
    if (w) w->_copy_text(box);
  };
  host.show_test_tab = [w] {
    if (w) w->notebook->setCurrentWidget(w->tab_test);
  };
  host.box = [w](BoxKind kind, const QString& title, const QString& text) {
    show_message_box(w, kind, title, text);
  };
  return host;
}

void build_test_tab(MainWindow& window) {
  g_bench = new TestBenchTab(window.tab_test, cases_tab_host(window), &window);
}

void build_wav_tab(MainWindow& window) {
  g_wav = new WavArchiveTab(window.tab_wav, g_bench, cases_tab_host(window), &window);
}

TestBenchTab* test_bench_tab() { return g_bench; }
WavArchiveTab* wav_archive_tab() { return g_wav; }

void _test_refresh_list() {
  if (g_bench) g_bench->_test_refresh_list();
}

void _wav_refresh() {
  if (g_wav) g_wav->_wav_refresh();
}

}  // namespace orvalis
