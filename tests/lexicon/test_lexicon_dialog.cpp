// The lexicon dialog, offscreen, edited with key presses and clicks: adding a term
// and a correction, a line that is no correction, a failed write, cancelling; and
// the profile dialog's button that opens it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <stdexcept>
#include <string>
#include <vector>

#include "gui/profile/lexicon_dialog.h"
#include "gui/profile/profile_dialog.h"
#include "support/typing.h"

namespace orvalis {
namespace {

using test::type_text;

const Lexicon kBefore{{"ménisque", "LCA"}, {{"pivot", "pivot shift"}}};

// Records what it is asked to write; fails while `fail_with` is set.
struct FakeWriter {
  std::vector<Lexicon> written;
  std::string fail_with;
  LexiconSaver fn() {
    return [this](const Lexicon& l) {
      if (!fail_with.empty()) throw std::runtime_error(fail_with);
      written.push_back(l);
    };
  }
};

// At the end of the box's text, on a new line, as the doctor types it.
void type_line_at_end(QPlainTextEdit* edit, const QString& line) {
  QTest::keyClick(edit, Qt::Key_End, Qt::ControlModifier);
  QTest::keyClick(edit, Qt::Key_Return);
  type_text(edit, line);
}

void click(QPushButton* b) { QTest::mouseClick(b, Qt::LeftButton); }

TEST(LexiconDialog, ATermAndACorrectionTypedAreSavedTheNewTermFirst) {
  FakeWriter writer;
  bool edited = false;
  QTimer::singleShot(0, [&] {
    auto* d = qobject_cast<LexiconDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->terms_edit()->toPlainText(), QStringLiteral("ménisque\nLCA"));
    EXPECT_EQ(d->corrections_edit()->toPlainText(), QStringLiteral("pivot → pivot shift"));
    type_line_at_end(d->terms_edit(), QStringLiteral("Lachman"));
    type_line_at_end(d->corrections_edit(), QStringLiteral("la chemin -> Lachman"));
    type_line_at_end(d->corrections_edit(), QStringLiteral("ménisque interne → ménisque médial"));
    edited = true;
    click(d->save_button());
  });
  const std::optional<Lexicon> saved = show_lexicon_dialog(kBefore, writer.fn());
  ASSERT_TRUE(edited);
  const Lexicon expected{{"Lachman", "ménisque", "LCA"},
                         {{"pivot", "pivot shift"}, {"la chemin", "Lachman"}, {"ménisque interne", "ménisque médial"}}};
  ASSERT_EQ(writer.written.size(), 1u);
  EXPECT_EQ(writer.written[0], expected);
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(*saved, expected);
}

TEST(LexiconDialog, ALineThatIsNoCorrectionKeepsTheDialogOpenUntilFixed) {
  FakeWriter writer;
  LexiconDialog d(kBefore, writer.fn());
  d.show();
  type_line_at_end(d.corrections_edit(), QStringLiteral("la chemin Lachman"));
  click(d.save_button());
  EXPECT_TRUE(d.isVisible());
  EXPECT_TRUE(writer.written.empty());
  EXPECT_TRUE(d.status_label()->text().contains(QStringLiteral("« la chemin Lachman »")))
      << d.status_label()->text().toStdString();
  EXPECT_TRUE(d.status_label()->text().contains(QStringLiteral("entendu → écrit")));

  // The doctor puts the arrow in: the line is taken.
  QTest::keyClick(d.corrections_edit(), Qt::Key_End, Qt::ControlModifier);
  for (int i = 0; i < 8; ++i) QTest::keyClick(d.corrections_edit(), Qt::Key_Left);
  type_text(d.corrections_edit(), QStringLiteral("->"));
  click(d.save_button());
  EXPECT_FALSE(d.isVisible());
  ASSERT_EQ(writer.written.size(), 1u);
  EXPECT_EQ(writer.written[0].corrections.back(), (Correction{"la chemin", "Lachman"}));
  EXPECT_EQ(d.result_lexicon(), writer.written[0]);
}

TEST(LexiconDialog, AFailedWriteIsSaidAndNothingIsReturned) {
  FakeWriter writer;
  writer.fail_with = "Impossible d'enregistrer le lexique : disque plein";
  LexiconDialog d(kBefore, writer.fn());
  d.show();
  type_line_at_end(d.terms_edit(), QStringLiteral("Lachman"));
  click(d.save_button());
  EXPECT_TRUE(d.isVisible());
  EXPECT_EQ(d.status_label()->text(),
            QStringLiteral("Enregistrement impossible : Impossible d'enregistrer le lexique : disque plein"));
  EXPECT_FALSE(d.result_lexicon().has_value());
  // The doctor's text is still there for the next try.
  EXPECT_EQ(d.terms_edit()->toPlainText(), QStringLiteral("ménisque\nLCA\nLachman"));
  click(d.cancel_button());
  EXPECT_FALSE(d.isVisible());
  EXPECT_FALSE(d.result_lexicon().has_value());
}

TEST(LexiconDialog, CancelReturnsNothingAndWritesNothing) {
  FakeWriter writer;
  QTimer::singleShot(0, [] {
    auto* d = qobject_cast<LexiconDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(d, nullptr);
    type_line_at_end(d->terms_edit(), QStringLiteral("Lachman"));
    click(d->cancel_button());
  });
  EXPECT_FALSE(show_lexicon_dialog(kBefore, writer.fn()).has_value());
  EXPECT_TRUE(writer.written.empty());
  QTimer::singleShot(0, [] { QTest::keyClick(QApplication::activeModalWidget(), Qt::Key_Escape); });
  EXPECT_FALSE(show_lexicon_dialog(kBefore, writer.fn()).has_value());
}

TEST(LexiconDialog, TheProfileDialogOpensItOverItselfWhenGivenAnOpener) {
  ProfileDialog without({}, std::nullopt, false);
  EXPECT_EQ(without.lexicon_button(), nullptr);

  std::vector<QWidget*> opened_over;
  ProfileDialog with({}, std::nullopt, false, nullptr, [&](QWidget* parent) { opened_over.push_back(parent); });
  with.show();
  ASSERT_NE(with.lexicon_button(), nullptr);
  EXPECT_EQ(with.lexicon_button()->text(), QStringLiteral("📖  Lexique"));
  click(with.lexicon_button());
  EXPECT_EQ(opened_over, std::vector<QWidget*>{&with});
  EXPECT_TRUE(with.isVisible());  // the profile dialog stays open behind it
}

}  // namespace
}  // namespace orvalis
