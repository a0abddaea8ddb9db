#pragma once
// Widget helpers shared by the test bench and WAV archive tabs.
#include <QListWidget>
#include <QString>
#include <filesystem>
#include <functional>
#include <string>

#include <QMargins>
#include <Qt>

#include "core/base/qt_text.h"  // qs

class QBoxLayout;
class QLabel;
class QVBoxLayout;
class QWidget;

namespace orvalis {


// A path as text for the doctor (UTF-8 on every platform).
QString path_text(const std::filesystem::path& p);

// The flat one-row-at-a-time list box of both tabs: monospace, white rows, the
// selected row white on the accent blue, no border, focus ring or underline. It
// takes the keyboard focus without showing it: the arrows, Page Up/Down, Home and
// End move the selection. UI thread only.
class ListBox : public QListWidget {
 public:
  // `on_select` is the tab's select step: it runs once for every change of the
  // selection (keyboard, mouse, refresh) and once for every click on a row, the row
  // already selected included.
  ListBox(QWidget* parent, std::function<void()> on_select);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;

 private:
  std::function<void()> on_select_;
  bool in_press_ = false;
  bool changed_in_press_ = false;
};

QListWidget* make_listbox(QWidget* parent, std::function<void()> on_select);

// A left-aligned note label in Segoe UI `pt` points, in `C_MUTED` on `background`.
QLabel* make_note_label(QWidget* parent, const QString& text, int pt, bool bold, bool italic,
                        const QString& background);

// A plain frame in `background` with a margin-less vertical layout (returned in
// `layout`).
QWidget* make_pane(QWidget* parent, const QString& background, QVBoxLayout*& layout);

// Adds `w` to `column` inside a row of its own with the given margins (left, top,
// right, bottom); with an alignment the widget keeps its own width.
void add_in_row(QBoxLayout* column, QWidget* w, const QMargins& margins,
                Qt::Alignment align = {}, int stretch = 0);

// A horizontal paned window of two panes: the first starts at its requested
// width when first shown, later changes of the total width are shared out by the
// weights, and the doctor may drag the divider.
class PanedWindow;
PanedWindow* make_paned(QWidget* parent, int first_width, int first_weight, int second_weight);

// Sets a note label's text and text colour together.
void set_label_text(QLabel* label, const QString& text, const QString& colour);

}  // namespace orvalis
