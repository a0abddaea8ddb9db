#include <gtest/gtest.h>

#include <QClipboard>
#include <QMimeData>
#include <QGroupBox>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabBar>
#include <QTest>
#include <stdexcept>
#include <string>
#include <vector>

#include "shell_test_util.h"
#include "support/test_support.h"
#include "core/speech/app_constants.h"
#include "gui/main_window.h"

using namespace orvalis;
using orvalis::test::pump;
using orvalis::test::ShownWindow;
using orvalis::test::toasts;

namespace {

QColor text_colour(const QLabel* l) { return l->palette().color(QPalette::WindowText); }

QLabel* label_with_text(const QWidget* parent, const QString& text) {
  for (QLabel* l : parent->findChildren<QLabel*>())
    if (l->text() == text) return l;
  return nullptr;
}

int left_in_window(const QWidget* w) { return w->mapTo(w->window(), QPoint(0, 0)).x(); }

}  // namespace

TEST(MainWindow, BuiltStateShowsTitleTabsAndReadyStatus) {
  ShownWindow w;
  EXPECT_EQ(w->windowTitle(), QStringLiteral("Pipeline médical — Dr Armand Voltis"));
  EXPECT_EQ(w->size(), QSize(860, 1100));
  ASSERT_EQ(w->notebook->count(), 3);
  EXPECT_EQ(w->notebook->tabText(0), QStringLiteral("  🎙  Enregistrement  "));
  EXPECT_EQ(w->notebook->tabText(1), QStringLiteral("  🧪  Mode Test  "));
  EXPECT_EQ(w->notebook->tabText(2), QStringLiteral("  📁  Fichiers WAV  "));
  EXPECT_EQ(w->notebook->widget(0), w->tab_rec);
  EXPECT_EQ(w->notebook->widget(1), w->tab_test);
  EXPECT_EQ(w->notebook->widget(2), w->tab_wav);
  EXPECT_EQ(w->notebook->currentIndex(), 0);

  EXPECT_EQ(w->status_label->text(), QStringLiteral("Prêt."));
  EXPECT_EQ(text_colour(w->status_label), QColor(C_ACCENT));
  EXPECT_EQ(w->dot_canvas->size(), QSize(10, 10));
  // The square starts as a C_BG canvas with the blue dot on it.
  const QImage dot = w->dot_canvas->grab().toImage();
  for (const QPoint corner : {QPoint(0, 0), QPoint(9, 0), QPoint(0, 9), QPoint(9, 9)})
    EXPECT_EQ(QColor(dot.pixel(corner)).name().toStdString(), QColor(C_BG).name().toStdString()) << corner.x() << "," << corner.y();
  EXPECT_EQ(QColor(dot.pixel(5, 5)).name().toStdString(), QColor(C_ACCENT).name().toStdString());
  EXPECT_EQ(w->rec_indicator->text(), QStringLiteral("●"));
  EXPECT_EQ(text_colour(w->rec_indicator), QColor(C_BORDER));
  EXPECT_EQ(w->conn_label->text(), QStringLiteral("Déconnecté"));
  EXPECT_EQ(text_colour(w->conn_label), QColor("#EF4444"));
  EXPECT_EQ(text_colour(w->conn_dot), QColor("#EF4444"));
  EXPECT_TRUE(w->log_box->toPlainText().isEmpty());
  EXPECT_FALSE(w->log_box->isReadOnly());
}

TEST(MainWindow, HeaderReadsLeftToRightInTheFixedOrder) {
  ShownWindow w;
  QLabel* title = label_with_text(w->header_bar, QStringLiteral("🎙 Orvalis"));
  QLabel* service = label_with_text(w->header_bar, QStringLiteral("Claude ✓"));
  ASSERT_NE(title, nullptr);
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(w->info_label->text(), QStringLiteral("whisper.cpp · small · FR · fenêtre 5s"));
  EXPECT_EQ(w->profile_btn->text(), QStringLiteral("⚙  Profil"));
  EXPECT_EQ(w->logout_btn->text(), QStringLiteral("⏻  Quitter"));
  EXPECT_EQ(w->deconnect_btn->text(), QStringLiteral("🔓  Déconnexion"));

  const std::vector<QWidget*> order = {title,   w->conn_dot,      w->conn_label,  w->info_label,
                                       service, w->deconnect_btn, w->logout_btn,  w->profile_btn};
  for (std::size_t i = 1; i < order.size(); ++i)
    EXPECT_LT(left_in_window(order[i - 1]) + order[i - 1]->width(), left_in_window(order[i]) + 1)
        << "item " << i << " overlaps or precedes the one before";
  EXPECT_EQ(left_in_window(title), 12);
  EXPECT_EQ(left_in_window(w->profile_btn) + w->profile_btn->width(), w->width() - 6);
  // Free space sits between the connection group and the info label.
  EXPECT_GT(left_in_window(w->info_label) - (left_in_window(w->conn_label) + w->conn_label->width()), 40);
}

// At the window's own size the information label keeps its whole text: a doctor's
// name that does not fit is shortened with "…" and shown whole in its tooltip.
TEST(MainWindow, DoctorNameGivesWayBeforeTheInformationLabel) {
  const QString info = QStringLiteral("whisper.cpp · small · FR · fenêtre 5s");
  for (const QString& name : {QStringLiteral("Dr Hélène Tournemire"),
                              QStringLiteral("Dr Marie-Bénédicte de Saint-Exupéry-Montalembert")}) {
    SCOPED_TRACE(name.toStdString());
    ShownWindow w;
    ASSERT_EQ(w->size(), QSize(860, 1100));
    w->conn_label->setText(name);
    pump();
    (void)w->grab();  // paints the header
    EXPECT_EQ(w->info_label->text(), info);
    EXPECT_GE(w->info_label->width(), w->info_label->sizeHint().width()) << "the information label is cut";
    QLabel* service = label_with_text(w->header_bar, QStringLiteral("Claude ✓"));
    ASSERT_NE(service, nullptr);
    const std::vector<QWidget*> order = {w->conn_label, w->info_label, service, w->deconnect_btn};
    for (std::size_t i = 1; i < order.size(); ++i)
      EXPECT_LE(left_in_window(order[i - 1]) + order[i - 1]->width(), left_in_window(order[i]))
          << "item " << i << " overlaps the one before";
    const QString shown = static_cast<ElidedLabel*>(w->conn_label)->shown_text();
    EXPECT_EQ(w->conn_label->text(), name);
    EXPECT_FALSE(shown.isEmpty());
    if (shown == name) {
      EXPECT_TRUE(w->conn_label->toolTip().isEmpty());
    } else {
      EXPECT_TRUE(shown.endsWith(QStringLiteral("…"))) << shown.toStdString();
      EXPECT_TRUE(name.startsWith(shown.chopped(1))) << shown.toStdString();
      EXPECT_EQ(w->conn_label->toolTip(), name);
    }
    if (name.size() > 40) {
      EXPECT_NE(shown.toStdString(), name.toStdString()) << "a long name is shortened";
    }
  }
}

TEST(MainWindow, StatusPaintsSquareInColourAroundTheBlueCircle) {
  ShownWindow w;
  const QString colours[] = {C_WARN, C_DANGER, C_SUCCESS, C_SUIVI, C_MUTED, C_ACCENT};
  for (const QString& c : colours) {
    const QString msg = QStringLiteral("Message en ") + c;
    w->_status(msg, c);
    EXPECT_EQ(w->status_label->text(), msg);
    EXPECT_EQ(text_colour(w->status_label), QColor(c)) << c.toStdString();
    const QImage img = w->dot_canvas->grab().toImage();
    EXPECT_EQ(QColor(img.pixel(0, 0)), QColor(c)) << c.toStdString();
    EXPECT_EQ(QColor(img.pixel(9, 9)), QColor(c)) << c.toStdString();
    EXPECT_EQ(QColor(img.pixel(5, 5)), QColor(C_ACCENT)) << c.toStdString();
  }
  w->_status(QStringLiteral("Prêt."));  // default colour
  EXPECT_EQ(text_colour(w->status_label), QColor(C_ACCENT));
  EXPECT_EQ(w->dot_canvas->background(), QColor(C_ACCENT));
}

// What the screen shows is the window's last flushed image; the offscreen platform
// hands it back through grabWindow.
TEST(MainWindow, StatusIsOnScreenBeforeTheEventLoopRunsAgain) {
  ShownWindow w;
  QScreen* screen = w->screen();
  const QPoint dot = w->dot_canvas->mapTo(w.w, QPoint(0, 0));
  auto on_screen = [&] { return QColor(screen->grabWindow(w->winId()).toImage().pixel(dot)); };
  ASSERT_EQ(on_screen(), QColor(C_BG));
  w->_status(QStringLiteral("Transcription en cours…"), C_WARN);
  // No event processing between the call and the check, as during long work.
  EXPECT_EQ(on_screen(), QColor(C_WARN));
}

TEST(MainWindow, LogAppendsLinesAndKeepsTheEndInView) {
  ShownWindow w;
  w->_log(QStringLiteral("[Test] première"));
  w->_log(QStringLiteral("seconde"));
  EXPECT_EQ(w->log_box->toPlainText(), QStringLiteral("[Test] première\nseconde\n"));
  for (int i = 0; i < 60; ++i) w->_log(QStringLiteral("ligne %1").arg(i));
  pump();
  QScrollBar* bar = w->log_box->verticalScrollBar();
  EXPECT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), bar->maximum());
  EXPECT_TRUE(w->log_box->toPlainText().endsWith(QStringLiteral("ligne 59\n")));
}

TEST(MainWindow, CopyTextTrimsEndsAndLeavesBlankBoxesAlone) {
  ShownWindow w;
  QClipboard* cb = QGuiApplication::clipboard();
  QPlainTextEdit box;

  cb->setText(QStringLiteral("avant"));
  for (const QString& blank : {QString(), QStringLiteral("  \n\t \n  ")}) {
    box.setPlainText(blank);
    w->_copy_text(&box);
    EXPECT_EQ(cb->text(), QStringLiteral("avant"));
    EXPECT_TRUE(toasts(w.w).isEmpty());
  }

  box.setPlainText(QStringLiteral("\n  Observation :\n\nGenou droit.  \n\t"));
  w->_copy_text(&box);
  EXPECT_EQ(cb->text(), QStringLiteral("Observation :\n\nGenou droit."));
  // A patient's letter: plain text for pasting, marked so clipboard managers drop it.
  ASSERT_NE(cb->mimeData(), nullptr);
  EXPECT_TRUE(cb->mimeData()->hasText());
  EXPECT_TRUE(test::clipboard_marked_secret(*cb->mimeData()));
  const auto shown = toasts(w.w);
  ASSERT_EQ(shown.size(), 1);
  EXPECT_NE(label_with_text(shown[0], QStringLiteral("Copié dans le presse-papiers")), nullptr);
}

TEST(MainWindow, ToastSitsCentredEightyPixelsAboveTheBottomEdge) {
  ShownWindow w;
  struct Case {
    QRect window;
  } cases[] = {{QRect(100, 50, 860, 1100)}, {QRect(37, 20, 1001, 900)}, {QRect(0, 0, 700, 800)}};
  for (const auto& c : cases) {
    w->setGeometry(c.window);
    pump();
    const QRect g = w->geometry();
    QWidget* t = w->_show_toast(QStringLiteral("Observation copiée"), 60000);
    EXPECT_EQ(t->geometry(), QRect(g.x() + g.width() / 2 - 180, g.y() + g.height() - 80, 360, 42))
        << "window " << g.x() << "," << g.y() << " " << g.width() << "x" << g.height();
    EXPECT_TRUE(t->isWindow());
    EXPECT_TRUE(t->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(t->windowFlags() & Qt::WindowStaysOnTopHint);
    delete t;
  }
  // 1001 / 2 rounds down.
  w->setGeometry(QRect(37, 20, 1001, 900));
  pump();
  QWidget* t = w->_show_toast(QStringLiteral("x"), 60000);
  EXPECT_EQ(t->x(), w->geometry().x() + 500 - 180);
}

TEST(MainWindow, ToastsStackInOnePlaceAndEachGoesAfterItsOwnDuration) {
  ShownWindow w;
  QPointer<QWidget> first = w->_show_toast(QStringLiteral("un"), 150, C_WARN);
  QPointer<QWidget> second = w->_show_toast(QStringLiteral("deux"), 600);
  EXPECT_EQ(QColor(first->grab().toImage().pixel(3, 3)), QColor(C_WARN));
  EXPECT_EQ(QColor(second->grab().toImage().pixel(3, 3)), QColor(C_SUCCESS));
  EXPECT_EQ(first->geometry(), second->geometry());
  EXPECT_EQ(toasts(w.w).size(), 2);
  EXPECT_TRUE(QTest::qWaitFor([&] { return first.isNull(); }, 3000));
  EXPECT_FALSE(second.isNull()) << "the second toast went with the first";
  EXPECT_TRUE(QTest::qWaitFor([&] { return second.isNull(); }, 3000));
}

TEST(MainWindow, GrowingTheWindowGivesAllExtraHeightToTheNotebook) {
  ShownWindow w;
  const int header = w->header_bar->height(), status = w->status_bar->height(),
            journal = w->journal_section->height(), log = w->log_box->height(),
            book = w->notebook->height();
  EXPECT_GT(book, 600);
  w->resize(900, 1400);
  pump();
  EXPECT_EQ(w->notebook->height(), book + 300);
  EXPECT_EQ(w->header_bar->height(), header);
  EXPECT_EQ(w->status_bar->height(), status);
  EXPECT_EQ(w->journal_section->height(), journal);
  EXPECT_EQ(w->log_box->height(), log);
  // The journal stays at the bottom, 8 px above the edge.
  EXPECT_EQ(w->journal_section->geometry().bottom() + 1, w->height() - 8);
}

TEST(MainWindow, CannotShrinkBelowSevenHundredByEightHundred) {
  ShownWindow w;
  EXPECT_EQ(w->minimumSize(), QSize(700, 800));
  w->resize(300, 200);
  pump();
  EXPECT_EQ(w->size(), QSize(700, 800));
  // At the minimum the journal still shows its four lines.
  EXPECT_GE(w->log_box->height(), w->log_box->sizeHint().height());
}

TEST(MainWindow, HeaderButtonsCallTheirHooks) {
  int profile = 0, logout = 0;
  MainWindowHooks hooks;
  hooks.on_profile = [&] { ++profile; };
  hooks.on_logout = [&] { ++logout; };
  ShownWindow w(hooks);
  w->profile_btn->click();
  w->deconnect_btn->click();
  w->deconnect_btn->click();
  EXPECT_EQ(profile, 1);
  EXPECT_EQ(logout, 2);
  EXPECT_FALSE(w.w.isNull());
}

TEST(MainWindow, TabBuildersRunInTabOrderWithTheWholeWindowBuilt) {
  std::vector<std::string> calls;
  MainWindowHooks hooks;
  auto builder = [&calls](const char* name) {
    return [&calls, name](WindowServices& mw) {
      calls.emplace_back(name);
      mw._log(QString::fromUtf8(name));  // the journal already exists
      mw._status(QString::fromUtf8(name));
    };
  };
  hooks.build_rec_tab = builder("rec");
  hooks.build_test_tab = builder("test");
  hooks.build_wav_tab = builder("wav");
  ShownWindow w(hooks);
  EXPECT_EQ(calls, (std::vector<std::string>{"rec", "test", "wav"}));
  EXPECT_EQ(w->log_box->toPlainText(), QStringLiteral("rec\ntest\nwav\n"));
  EXPECT_EQ(w->notebook->currentIndex(), 0);
}

TEST(MainWindow, QuitRunsClosingHooksInOrderAndDestroysWindowAndToasts) {
  std::vector<std::string> calls;
  MainWindowHooks hooks;
  hooks.before_close = [&] {
    calls.emplace_back("recording");
    throw std::runtime_error("stream already closed");  // ignored
  };
  hooks.shutdown_pool = [&] { calls.emplace_back("pool"); };
  ShownWindow w(hooks);
  QPointer<QWidget> toast = w->_show_toast(QStringLiteral("x"), 60000);
  w->logout_btn->click();
  EXPECT_FALSE(w->isVisible());
  pump();
  EXPECT_TRUE(w.w.isNull());
  EXPECT_TRUE(toast.isNull());
  EXPECT_EQ(calls, (std::vector<std::string>{"recording", "pool"}));
}

TEST(MainWindow, WindowManagerCloseGoesThroughOnCloseOnce) {
  int pool = 0;
  MainWindowHooks hooks;
  hooks.shutdown_pool = [&] { ++pool; };
  ShownWindow w(hooks);
  w->close();
  w->close();
  pump();
  EXPECT_TRUE(w.w.isNull());
  EXPECT_EQ(pool, 1);
}

TEST(MainWindow, WindowWithoutHooksClosesCleanly) {
  ShownWindow w;
  w->on_close();
  pump();
  EXPECT_TRUE(w.w.isNull());
}
