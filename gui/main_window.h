#pragma once
// The one main window: header bar, status line, notebook of three tabs, journal,
// and the services through which every part of the program talks to the doctor.
// Everything here runs on the UI thread; other threads go through post_to_ui.
#include <QColor>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QWidget>
#include <functional>

#include "gui/kit/theme.h"
#include "gui/kit/ui_factories.h"
#include "gui/kit/window_services.h"

class QCloseEvent;
class QGroupBox;

namespace orvalis {

class MainWindow;

// Where the rest of the program plugs in. Every hook may be left empty.
struct MainWindowHooks {
  // Fill the tab pages. Called at the end of construction, in tab order, once every
  // member below exists (so a builder may already call _status or _log).
  std::function<void(WindowServices&)> build_rec_tab, build_test_tab, build_wav_tab;
  std::function<void()> on_profile;  // "⚙  Profil"
  std::function<void()> on_logout;   // "🔓  Déconnexion"
  // Closing: first before_close (clear the recording flag, stop and close an open
  // input stream), then shutdown_pool (tell the transcription pool to stop, without
  // waiting). Errors thrown by either are ignored; the window goes all the same.
  std::function<void()> before_close;
  std::function<void()> shutdown_pool;
  // How the window's message boxes are shown (empty: show_message_box).
  MessageBoxFn message_box;
};

// The 10 × 10 colour square of the status line with its blue circle.
class DotCanvas : public QWidget {
 public:
  explicit DotCanvas(QWidget* parent);
  void set_background(const QColor& c);
  QColor background() const { return bg_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QColor bg_;
};

// A one-line header label that gives way first when the bar is short of room: its
// text is shortened with "…" at the end, and the whole text is then its tooltip.
class ElidedLabel : public QLabel {
 public:
  using QLabel::QLabel;
  QSize minimumSizeHint() const override;
  // The text as drawn at the label's present width.
  QString shown_text() const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  void update_tooltip();
};

// Build it with new: on_close destroys it (deleteLater).
class MainWindow : public QWidget, public WindowServices {
  Q_OBJECT
 public:
  explicit MainWindow(MainWindowHooks hooks = {}, QWidget* parent = nullptr);
  ~MainWindow() override;

  // Header bar.
  QLabel* conn_dot = nullptr;
  QLabel* conn_label = nullptr;  // an ElidedLabel: a long doctor's name gives way first
  QPushButton* profile_btn = nullptr;
  QPushButton* logout_btn = nullptr;  // "⏻  Quitter": ends the application
  QPushButton* deconnect_btn = nullptr;
  QLabel* info_label = nullptr;
  // Status line.
  DotCanvas* dot_canvas = nullptr;
  QLabel* rec_indicator = nullptr;
  QLabel* status_label = nullptr;
  QLabel* pending_label = nullptr;  // "{n} lettres en attente", hidden at 0
  // Notebook and its pages (QFrame in C_BG; each builder gives its page a layout).
  QTabWidget* notebook = nullptr;
  QFrame* tab_rec = nullptr;
  QFrame* tab_test = nullptr;
  QFrame* tab_wav = nullptr;
  // Journal.
  QPlainTextEdit* log_box = nullptr;
  // The fixed-height bands around the notebook.
  QFrame* header_bar = nullptr;
  QFrame* status_bar = nullptr;
  QGroupBox* journal_section = nullptr;

  // What the tabs see of the window (window_services.h). _copy_text copies as
  // copy_sensitive_text does.
  QWidget* window_widget() override { return this; }
  QFrame* page(WindowPage which) override;
  void show_page(WindowPage which) override;
  QLabel* recording_indicator() override { return rec_indicator; }
  void _status(const QString& msg, const QString& colour = C_ACCENT) override;
  void _log(const QString& msg) override;
  QWidget* _show_toast(const QString& msg, int ms = 2000,
                       const QString& colour = C_SUCCESS) override;
  void _copy_text(QPlainTextEdit* box) override;
  bool show_box(BoxKind kind, const QString& title, const QString& text) override;
  // The letters waiting to be sent again, at the right of the status line; an
  // empty text hides it.
  void set_pending_text(const QString& text);
  // Ends the application: closing hooks, then the window is destroyed.
  void on_close();

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  void build_header();
  void build_status_line();
  void build_notebook();
  void build_journal();

  MainWindowHooks hooks_;
  bool closing_ = false;
};

}  // namespace orvalis
