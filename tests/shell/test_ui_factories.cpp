#include <gtest/gtest.h>

#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include "shell_test_util.h"
#include "gui/kit/theme.h"
#include "gui/kit/ui_factories.h"

using namespace orvalis;

TEST(Factories, SectionTitleHasTwoSpacesEachSide) {
  QWidget parent;
  QGroupBox* s = _make_section(&parent, QStringLiteral("Transcription"));
  EXPECT_EQ(s->title(), QStringLiteral("  Transcription  "));
  EXPECT_EQ(s->parentWidget(), &parent);
}

TEST(Factories, ButtonRunsItsCommandAndHonoursStateAndWidth) {
  QWidget parent;
  int runs = 0;
  QPushButton* b = _make_btn(&parent, QStringLiteral("▶  Démarrer"), [&] { ++runs; }, C_SUCCESS);
  b->click();
  b->click();
  EXPECT_EQ(runs, 2);
  EXPECT_TRUE(b->isEnabled());
  EXPECT_EQ(b->font(), FONT_BTN());
  EXPECT_EQ(b->cursor().shape(), Qt::PointingHandCursor);

  QPushButton* off = _make_btn(&parent, QStringLiteral("⏹  Arrêter"), [&] { ++runs; }, C_DANGER,
                               QStringLiteral("white"), FONT_SMALL(), 0, false);
  EXPECT_FALSE(off->isEnabled());
  off->click();
  EXPECT_EQ(runs, 2);

  QPushButton* narrow = _make_btn(&parent, QStringLiteral("A"), {}, C_ACCENT, QStringLiteral("white"), FONT_BTN(), 6);
  QPushButton* wide = _make_btn(&parent, QStringLiteral("A"), {}, C_ACCENT, QStringLiteral("white"), FONT_BTN(), 18);
  EXPECT_GT(wide->minimumWidth(), narrow->minimumWidth());
  EXPECT_EQ(wide->minimumWidth(), wide->maximumWidth());
  narrow->click();  // an empty command is allowed
}

TEST(Factories, ButtonPaintsItsBackground) {
  QWidget parent;
  QPushButton* b = _make_btn(&parent, QString(), {}, C_DANGER);
  b->resize(80, 30);
  const QImage img = b->grab().toImage();
  EXPECT_EQ(QColor(img.pixel(40, 15)), QColor(C_DANGER));
}

TEST(Factories, TextboxIsEditableWordWrappingAndSizedInLines) {
  QWidget parent;
  QPlainTextEdit* four = _make_textbox(&parent, 4, C_PANEL);
  QPlainTextEdit* twelve = _make_textbox(&parent, 12, C_PANEL);
  EXPECT_FALSE(four->isReadOnly());
  EXPECT_EQ(four->lineWrapMode(), QPlainTextEdit::WidgetWidth);
  EXPECT_EQ(four->wordWrapMode(), QTextOption::WrapAtWordBoundaryOrAnywhere);
  EXPECT_EQ(four->font().family(), QStringLiteral("Segoe UI"));
  EXPECT_EQ(four->font().pointSize(), 10);
  const int line = QFontMetrics(four->font()).lineSpacing();
  EXPECT_EQ(twelve->sizeHint().height() - four->sizeHint().height(), 8 * line);
  EXPECT_GE(four->sizeHint().height(), 4 * line);
  four->ensurePolished();  // the style sheet's colours reach the palette here
  EXPECT_EQ(four->palette().color(QPalette::Base), QColor(C_PANEL));
  EXPECT_EQ(four->palette().color(QPalette::Text), QColor("#1A1A2E"));
  EXPECT_EQ(four->palette().color(QPalette::Highlight), QColor(C_ACCENT));
}

// The clipboard is emptied only while it still holds what the program copied last:
// whatever was copied since, by the doctor or another program, stays.
TEST(Factories, ClearingTheClipboardTakesOnlyWhatTheProgramCopied) {
  struct Row {
    const char* what;
    const char* copied;  // by the program (nullptr: nothing)
    const char* since;   // put there since by someone else (nullptr: nothing)
    const char* left;
  };
  const Row rows[] = {
      {"the letter still there", "Lettre de Mme L.\n\nDr A", nullptr, ""},
      {"the letter with the system's line ends", "Lettre de Mme L.\n\nDr A", "Lettre de Mme L.\r\n\r\nDr A", ""},
      {"an empty letter", "", nullptr, ""},
      {"another program's text since", "Lettre de Mme L.", "ordonnance d'un autre logiciel",
       "ordonnance d'un autre logiciel"},
      {"nothing copied by the program", nullptr, "texte du médecin", "texte du médecin"},
  };
  QClipboard* clipboard = QGuiApplication::clipboard();
  for (const Row& r : rows) {
    clipboard->setText(QStringLiteral("avant"));
    clear_copied_text();  // nothing of the program's: forgets only
    ASSERT_EQ(clipboard->text(), QStringLiteral("avant")) << r.what;
    if (r.copied) copy_sensitive_text(QString::fromUtf8(r.copied));
    if (r.since) clipboard->setText(QString::fromUtf8(r.since));
    clear_copied_text();
    EXPECT_EQ(clipboard->text(), QString::fromUtf8(r.left)) << r.what;
  }
  // Once cleared, the program owns nothing: a later text stays.
  clipboard->setText(QStringLiteral("Lettre de Mme L.\n\nDr A"));
  clear_copied_text();
  EXPECT_EQ(clipboard->text(), QStringLiteral("Lettre de Mme L.\n\nDr A"));
}

TEST(Theme, WindowsFontsFallBackToNotoWithColourEmoji) {
  install_font_substitutions();
  // Qt keeps family names in lower case.
  EXPECT_EQ(QFont::substitutes(QStringLiteral("Segoe UI")),
            (QStringList{QStringLiteral("noto sans"), QStringLiteral("noto color emoji")}));
  EXPECT_EQ(QFont::substitutes(QStringLiteral("Consolas")),
            (QStringList{QStringLiteral("noto sans mono"), QStringLiteral("noto color emoji")}));
  // The microphone of the recording tab comes out in colour, not as a grey glyph.
  QLabel l(QStringLiteral("🎙"));
  l.setFont(FONT_BODY());
  l.setStyleSheet(QStringLiteral("QLabel { background: white; color: black; }"));
  l.resize(40, 40);
  const QImage img = l.grab().toImage();
  int coloured = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      const QColor c(img.pixel(x, y));
      if (c.hsvSaturation() > 80 && c.value() > 40) ++coloured;
    }
  EXPECT_GT(coloured, 5) << "the emoji font is not used";
  // Digits keep the text font (the emoji font is only a fallback).
  EXPECT_EQ(QFontInfo(FONT_BODY()).family(), QStringLiteral("Noto Sans"));
}
