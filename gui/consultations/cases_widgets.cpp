#include "gui/consultations/cases_widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QKeyEvent>
#include <QMouseEvent>

#include "core/base/folders.h"
#include "gui/kit/paned_window.h"
#include "gui/kit/theme.h"
#include "gui/kit/ui_factories.h"

namespace orvalis {

QString path_text(const std::filesystem::path& p) { return qs(path_utf8(p)); }

ListBox::ListBox(QWidget* parent, std::function<void()> on_select)
    : QListWidget(parent), on_select_(std::move(on_select)) {
  setFont(FONT_MONO());
  setSelectionMode(QAbstractItemView::SingleSelection);
  setFrameShape(QFrame::NoFrame);
  // Reached by a click or Tab for the arrow keys; "outline: 0" draws no focus ring.
  setFocusPolicy(Qt::StrongFocus);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setStyleSheet(QStringLiteral("QListWidget { background: %1; color: %3; border: 0; outline: 0; }"
                               "QListWidget::item:selected { background: %2; color: white; }")
                    .arg(C_PANEL, C_ACCENT, C_TEXT));
}

void ListBox::mousePressEvent(QMouseEvent* event) {
  const bool on_row = event->button() == Qt::LeftButton && itemAt(event->position().toPoint()) != nullptr;
  in_press_ = true;
  changed_in_press_ = false;
  QListWidget::mousePressEvent(event);
  in_press_ = false;
  // One select step per click, whether the press changed the selection or hit the
  // row already selected.
  if ((on_row || changed_in_press_) && on_select_) on_select_();
}

void ListBox::keyPressEvent(QKeyEvent* event) {
  // With no row selected, Qt keeps the first row as the current one when the list
  // gets the focus, and Down would then select the second: start from no row.
  if (selectedItems().isEmpty()) selectionModel()->clearCurrentIndex();
  QListWidget::keyPressEvent(event);
}

void ListBox::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
  QListWidget::selectionChanged(selected, deselected);
  if (in_press_) {
    changed_in_press_ = true;
    return;
  }
  if (on_select_) on_select_();
}

QListWidget* make_listbox(QWidget* parent, std::function<void()> on_select) {
  return new ListBox(parent, std::move(on_select));
}

QLabel* make_note_label(QWidget* parent, const QString& text, int pt, bool bold, bool italic,
                        const QString& background) {
  auto* l = new QLabel(text, parent);
  QFont f("Segoe UI", pt);
  f.setBold(bold);
  f.setItalic(italic);
  l->setFont(f);
  l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  l->setAutoFillBackground(true);
  QPalette pal = l->palette();
  pal.setColor(QPalette::Window, QColor(background));
  pal.setColor(QPalette::WindowText, QColor(C_MUTED));
  l->setPalette(pal);
  return l;
}

QWidget* make_pane(QWidget* parent, const QString& background, QVBoxLayout*& layout) {
  auto* w = new QWidget(parent);
  w->setAutoFillBackground(true);
  QPalette pal = w->palette();
  pal.setColor(QPalette::Window, QColor(background));
  w->setPalette(pal);
  layout = new QVBoxLayout(w);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  return w;
}

void add_in_row(QBoxLayout* column, QWidget* w, const QMargins& margins, Qt::Alignment align,
                int stretch) {
  auto* row = new QHBoxLayout;
  row->setContentsMargins(margins);
  row->setSpacing(0);
  // A left-aligned widget takes what it needs and a stretch fills the rest, which
  // keeps the height of a word-wrapped label in step with its width.
  if (align & Qt::AlignLeft) {
    row->addWidget(w);
    row->addStretch(1);
  } else {
    row->addWidget(w, 0, align);
  }
  column->addLayout(row, stretch);
}

PanedWindow* make_paned(QWidget* parent, int first_width, int first_weight, int second_weight) {
  return new PanedWindow(parent, first_width, first_weight, second_weight);
}

void set_label_text(QLabel* label, const QString& text, const QString& colour) {
  label->setText(text);
  QPalette pal = label->palette();
  pal.setColor(QPalette::WindowText, QColor(colour));
  label->setPalette(pal);
}

}  // namespace orvalis
