/*
 * Builds the two tabs of a window, keeps them in QPointers that become null once the window
 * destroys them, and gives each tab a host whose callbacks first check that the window widget
 * still lives before reaching WindowServices. The free refresh functions forward to whichever tab
 * exists.
 */
#include "gui/consultations/cases_tabs.h"

#include <QFrame>
#include <QPointer>
#include <QWidget>

#include "gui/consultations/bench_tab.h"
#include "gui/consultations/wav_archive_tab.h"
#include "gui/kit/window_services.h"

namespace orvalis {
namespace {

// QPointer resets to null when the window-parented tab is deleted, which is what makes the
// accessors and refreshes return nullptr or do nothing afterwards.
QPointer<TestBenchTab> g_bench;
QPointer<WavArchiveTab> g_wav;

}  // namespace

CasesTabHost cases_tab_host(WindowServices& window) {
  // The services are the window itself: usable exactly while its widget lives.
  QPointer<QWidget> alive(window.window_widget());
  WindowServices* w = &window;
  CasesTabHost host;
  host.status = [alive, w](const QString& m, const QString& c) {
    if (alive) w->_status(m, c);
  };
  host.log = [alive, w](const QString& m) {
    if (alive) w->_log(m);
  };
  host.toast = [alive, w](const QString& m, int ms, const QString& c) {
    if (alive) w->_show_toast(m, ms, c);
  };
  host.copy_text = [alive, w](QPlainTextEdit* box) {
    if (alive) w->_copy_text(box);
  };
  host.show_test_tab = [alive, w] {
    if (alive) w->show_page(WindowPage::test);
  };
  host.box = [alive, w](BoxKind kind, const QString& title, const QString& text) {
    if (alive) {
      w->show_box(kind, title, text);
    } else {
      // Unlike the other callbacks, which drop their message once the window is gone, a box still
      // appears, with no parent.
      show_message_box(nullptr, kind, title, text);
    }
  };
  return host;
}

void build_test_tab(WindowServices& window, const Storage& storage) {
  g_bench = new TestBenchTab(window.page(WindowPage::test), storage, cases_tab_host(window),
                             window.window_widget());
}

void build_wav_tab(WindowServices& window, const Storage& storage) {
  g_wav = new WavArchiveTab(window.page(WindowPage::wav), g_bench, storage, cases_tab_host(window),
                            window.window_widget());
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
