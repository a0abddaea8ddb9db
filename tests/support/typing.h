#pragma once
// Typing text into a widget key by key, as the keyboard does. QTest::keyClicks maps
// only ASCII characters to keys; any other character (é, è, ç, …) arrives here as a
// key press and release that carry its text, as a keyboard layout produces them.
// UI thread only.
#include <QString>
#include <QTest>
#include <QWidget>

namespace orvalis::test {

inline void type_text(QWidget* widget, const QString& text) {
  for (const QChar c : text) {
    if (c.unicode() < 0x80)
      QTest::keyClick(widget, c.toLatin1());
    else
      QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
  }
}

}  // namespace orvalis::test
