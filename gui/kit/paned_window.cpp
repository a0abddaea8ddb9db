/*
 * Places the first pane at its given width once, when first shown wider than that, then shares
 * every later change of width between the panes by their weights, measured from the sizes
 * remember() last recorded.
 */
#include "gui/kit/paned_window.h"

#include <algorithm>

namespace orvalis {

PanedWindow::PanedWindow(QWidget* parent, int first_width, int first_weight, int second_weight)
    : QSplitter(Qt::Horizontal, parent),
      first_width_(first_width),
      w1_(first_weight),
      w2_(second_weight) {
  setChildrenCollapsible(false);
  connect(this, &QSplitter::splitterMoved, this, [this] { remember(); });
}

void PanedWindow::showEvent(QShowEvent* e) {
  QSplitter::showEvent(e);
  if (placed_ || count() != 2) return;
  const QList<int> s = sizes();
  const int total = s[0] + s[1];
  if (total <= first_width_) return;
  placed_ = true;
  setSizes({first_width_, total - first_width_});
  remember();
}

void PanedWindow::resizeEvent(QResizeEvent* e) {
  QSplitter::resizeEvent(e);
  if (!placed_ || count() != 2 || known_.size() != 2) return;
  const QList<int> s = sizes();
  const int total = s[0] + s[1];
  const int delta = total - (known_[0] + known_[1]);
  if (delta == 0) return;
  // Weights 1 and 3, widened by 40 px: the first pane gains 40*1/4 = 10 px, the second the
  // remaining 30.
  const int first = std::clamp(known_[0] + delta * w1_ / (w1_ + w2_), 0, total);
  setSizes({first, total - first});
  remember();
}

}  // namespace orvalis
