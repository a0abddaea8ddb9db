#pragma once
// A two-pane horizontal splitter that behaves like a paned window with weights.
#include <QSplitter>

namespace orvalis {

class PanedWindow : public QSplitter {
 public:
  PanedWindow(QWidget* parent, int first_width, int first_weight, int second_weight);

 protected:
  void showEvent(QShowEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  void remember() { known_ = sizes(); }

  int first_width_;
  int w1_, w2_;
  bool placed_ = false;
  QList<int> known_;
};

}  // namespace orvalis
