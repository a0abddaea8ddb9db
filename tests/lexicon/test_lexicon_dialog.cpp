// The lexicon dialog, offscreen, edited with key presses and clicks: adding a term
// and a correction, a line that is no correction, a failed write, cancelling, an
// account's file that cannot be read; and the profile dialog's button that opens it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/base/file_writer.h"
#include "gui/profile/lexicon_dialog.h"
#include "gui/profile/profile_dialog.h"
#include "support/test_support.h"
#include "support/typing.h"

namespace orvalis {
namespace {

using test::type_text;

// The dialog shows these as one term per line, "ménisque\nLCA", and one correction per line in the
// form "pivot → pivot shift".
const Lexicon kBefore{{"ménisque", "LCA"}, {{"pivot", "pivot shift"}}};

// Records what it is asked to write; fails while `fail_with` is set.
struct FakeWriter {
  // Each lexicon handed to the saver is kept here, in call order.
  std::vector<Lexicon> written;
  // While this is non-empty, the saver throws runtime_error with this message and records nothing.
  std::string fail_with;
  // The lambda captures this, so the FakeWriter must outlive any dialog holding the saver.
  LexiconSaver fn() {
    return [this](const Lexicon& l) {
      if (!fail_with.empty()) throw std::runtime_error(fail_with);
      written.push_back(l);
    };
  }
};

// At the end of the box's text, on a new line, as the doctor types it.
void type_line_at_end(QPlainTextEdit* edit, const QString& line) {
  // Ctrl+End moves the cursor to the end of the whole document, not just the end of the current
  // line. Return then opens the new line before typing.
  QTest::keyClick(edit, Qt::Key_End, Qt::ControlModifier);
  QTest::keyClick(edit, Qt::Key_Return);
  type_text(edit, line);
}

// A real mouse click, so the button's clicked signal runs as it would for the user.
void click(QPushButton* b) { QTest::mouseClick(b, Qt::LeftButton); }

// show_lexicon_dialog blocks in its own modal loop. singleShot(0) queues the lambda so that it
// runs inside that loop, where the dialog is the active modal widget.
TEST(LexiconDialog, ATermAndACorrectionTypedAreSavedTheNewTermFirst) {
  FakeWriter writer;
  bool edited = false;
  QTimer::singleShot(0, [&] {
    auto* d = qobject_cast<LexiconDialog*>(QApplication::activeModalWidget());
    // A failed ASSERT only leaves the lambda, so the flag set at its end shows that the edits
    // really ran.
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->terms_edit()->toPlainText(), QStringLiteral("ménisque\nLCA"));
    EXPECT_EQ(d->corrections_edit()->toPlainText(), QStringLiteral("pivot → pivot shift"));
    type_line_at_end(d->terms_edit(), QStringLiteral("Lachman"));
    type_line_at_end(d->corrections_edit(), QStringLiteral("la chemin -> Lachman"));
    type_line_at_end(d->corrections_edit(), QStringLiteral("ménisque interne → ménisque médial"));
    edited = true;
    click(d->save_button());
  });
  // The term typed last is saved first. The new corrections are appended after the old one in the
  // order typed, and they are accepted with either "->" or "→".
  const std::optional<Lexicon> saved = show_lexicon_dialog(kBefore, writer.fn());
  ASSERT_TRUE(edited);
  const Lexicon expected{{"Lachman", "ménisque", "LCA"},
                         {{"pivot", "pivot shift"}, {"la chemin", "Lachman"}, {"ménisque interne", "ménisque médial"}}};
  ASSERT_EQ(writer.written.size(), 1u);
  EXPECT_EQ(writer.written[0], expected);
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(*saved, expected);
}

// The dialog is built and shown without a modal loop, so the test drives it line by line. A line
// without an arrow keeps the dialog open, writes nothing, and the status names that line and the
// expected form "entendu → écrit".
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
  // "Lachman" has 7 letters, so 8 Left presses from the end put the cursor before the space.
  // Typing there gives "la chemin-> Lachman", which parses to "la chemin" and "Lachman".
  for (int i = 0; i < 8; ++i) QTest::keyClick(d.corrections_edit(), Qt::Key_Left);
  type_text(d.corrections_edit(), QStringLiteral("->"));
  click(d.save_button());
  EXPECT_FALSE(d.isVisible());
  ASSERT_EQ(writer.written.size(), 1u);
  EXPECT_EQ(writer.written[0].corrections.back(), (Correction{"la chemin", "Lachman"}));
  // The result the dialog reports equals what the saver received.
  EXPECT_EQ(d.result_lexicon(), writer.written[0]);
}

// The saver's exception message appears after "Enregistrement impossible : ". The dialog stays
// open with the typed text kept, and no result is set, even after Cancel.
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

// Both ways out, the Cancel button and the Escape key, return nullopt. Neither calls the saver.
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

// A doctor's file cut short (the end of its list lost), as the program finds it
// at the next opening of "📖  Lexique".
const char kCutFile[] = "{\n  \"termes\": [\n    \"Ségond\",\n    \"Lachman\",\n    \"pivot shift\"";
// The account identifier that names the lexicon file.
const std::string kAccount = "aaaa000000000001";

// Read in binary, so comparisons are byte for byte with no newline translation.
std::string bytes_of(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Every entry in the directory, used to count files and find the copy set aside.
std::vector<std::filesystem::path> files_in(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path());
  return out;
}

// Opens the dialog as the program does for the account's file in `dir`, lets
// `act` work on it on screen, and returns what it gave.
std::optional<Lexicon> open_for_file(const std::filesystem::path& dir, const std::function<void(LexiconDialog&)>& act) {
  // Without a readable file, this gives the "hanche_genou" seed list. If a file exists but cannot
  // be read, unreadable also carries the message that the dialog shows.
  const LexiconOrSeed start = lexicon_or_seed(dir, kAccount, "hanche_genou");
  QTimer::singleShot(0, [&] {
    auto* d = qobject_cast<LexiconDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(d, nullptr);
    act(*d);
  });
  // The saver writes through the real file I/O into dir. The unreadable message is passed on so
  // that the dialog shows its warning.
  return show_lexicon_dialog(
      start.lexicon, [&dir](const Lexicon& l) { save_lexicon(system_file_io(), dir, kAccount, l); }, nullptr,
      start.unreadable);
}

// The dialog shows the warning with the file's path, the reason and what Save and Cancel will do.
// It opens on the seed list. Cancel leaves the cut file's bytes as they were and adds no file.
TEST(LexiconDialog, AnUnreadableFileIsSaidAndCancellingLeavesItAsItWas) {
  test::TempDir dir;
  const auto file = lexicon_path(dir.path(), kAccount);
  std::ofstream(file, std::ios::binary) << kCutFile;
  QString said;
  QString terms;
  const auto saved = open_for_file(dir.path(), [&](LexiconDialog& d) {
    EXPECT_TRUE(d.unreadable_label()->isVisible());
    said = d.unreadable_label()->text();
    terms = d.terms_edit()->toPlainText();
    click(d.cancel_button());
  });
  EXPECT_FALSE(saved.has_value());
  EXPECT_TRUE(said.startsWith(QStringLiteral("⚠  Votre lexique n'a pas pu être lu.\nLexique illisible : "))) << said.toStdString();
  EXPECT_TRUE(said.contains(QString::fromStdString(path_utf8(file)))) << said.toStdString();
  EXPECT_TRUE(said.contains(QStringLiteral("n'est pas un fichier JSON complet"))) << said.toStdString();
  EXPECT_TRUE(said.contains(QStringLiteral("celle de départ de votre spécialité"))) << said.toStdString();
  EXPECT_TRUE(said.contains(QStringLiteral("garde d'abord une copie du fichier illisible"))) << said.toStdString();
  EXPECT_TRUE(said.contains(QStringLiteral("« Annuler » ne touche à rien."))) << said.toStdString();
  // The seed list for "hanche_genou" begins with these two terms.
  EXPECT_TRUE(terms.startsWith(QStringLiteral("Lachman\ntiroir antérieur\n"))) << "the seed list, said to be one";
  EXPECT_EQ(bytes_of(file), kCutFile);
  EXPECT_EQ(files_in(dir.path()).size(), 1u);
}

// Saving over the cut file first keeps a copy of it, so the directory ends with two files.
TEST(LexiconDialog, SavingOverAnUnreadableFileKeepsACopyOfItFirst) {
  test::TempDir dir;
  const auto file = lexicon_path(dir.path(), kAccount);
  std::ofstream(file, std::ios::binary) << kCutFile;
  const auto saved = open_for_file(dir.path(), [&](LexiconDialog& d) {
    // The doctor puts back a term of theirs and saves.
    QTest::keyClick(d.terms_edit(), Qt::Key_Home, Qt::ControlModifier);
    type_text(d.terms_edit(), QStringLiteral("Ségond"));
    QTest::keyClick(d.terms_edit(), Qt::Key_Return);
    click(d.save_button());
  });
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->terms.front(), "Ségond");
  EXPECT_EQ(load_lexicon(dir.path(), kAccount), saved);
  const auto files = files_in(dir.path());
  ASSERT_EQ(files.size(), 2u);
  // Directory iteration has no set order, so the copy is whichever file is not the lexicon file.
  const auto copy = files[0] == file ? files[1] : files[0];
  EXPECT_TRUE(copy.filename().string().starts_with("lexique-" + kAccount + "-illisible-")) << copy;
  EXPECT_EQ(copy.extension(), ".json");
  EXPECT_EQ(bytes_of(copy), kCutFile) << "the doctor's words, byte for byte";
}

// A file that reads well shows no warning. Saving it unchanged returns the same lexicon and makes
// no copy.
TEST(LexiconDialog, AReadableFileShowsNoWarning) {
  test::TempDir dir;
  save_lexicon(system_file_io(), dir.path(), kAccount, kBefore);
  const auto saved = open_for_file(dir.path(), [&](LexiconDialog& d) {
    EXPECT_FALSE(d.unreadable_label()->isVisible());
    EXPECT_EQ(d.terms_edit()->toPlainText(), QStringLiteral("ménisque\nLCA"));
    click(d.save_button());
  });
  EXPECT_EQ(saved, kBefore);
  EXPECT_EQ(files_in(dir.path()).size(), 1u);
}

// Without an opener, the profile dialog creates no lexicon button. With one, clicking the button
// calls the opener with the profile dialog as parent.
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
