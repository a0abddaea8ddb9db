// The profile dialog, offscreen: first values, specialty clicks, live preview,
// saving and its failures, first-time mode, and a stored unknown specialty.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <vector>

#include "support/typing.h"
#include "gui/profile/profile_dialog.h"

namespace orvalis {
namespace {

using test::type_text;

// Converts to UTF-8 so that expectations can be written as plain string literals, and so that
// failures print readable text.
std::string utf8(const QString& s) { return s.toUtf8().toStdString(); }

// Collects the box's item texts in list order, so a whole list can be compared with a specialty's
// options in one expectation.
QStringList items(QComboBox* c) {
  QStringList out;
  for (int i = 0; i < c->count(); ++i) out << c->itemText(i);
  return out;
}

// Passes the size explicitly because a string_view need not end with a null character; each of the
// three options becomes one item, in order.
QStringList options(const std::array<std::string_view, 3>& o) {
  QStringList out;
  for (auto s : o) out << QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
  return out;
}

QString q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// A saver that records what it was given and fails while `fail_with` is set.
struct FakeSaver {
  // Profiles in the order the saver received them. A failing call adds nothing, because the throw
  // comes before the push_back.
  std::vector<DoctorProfile> saved;
  std::string fail_with;
  // Filled only when `dialog` is set. It holds the status text at the moment the save runs, so a
  // test can check what the dialog shows while it waits.
  QString status_during_save;
  ProfileDialog* dialog = nullptr;
  // The returned function captures `this`, so this FakeSaver must outlive every call made through
  // it.
  ProfileSaver fn() {
    return [this](const DoctorProfile& p) {
      if (dialog) status_during_save = dialog->status_label()->text();
      if (!fail_with.empty()) throw std::runtime_error(fail_with);
      saved.push_back(p);
    };
  }
};

// Walks SPECIALTIES in order and keeps the key of every checked button. A single key means exactly
// one choice is made; an empty result means none is.
std::vector<std::string> checked_keys(const ProfileDialog& d) {
  std::vector<std::string> keys;
  for (const auto& s : SPECIALTIES)
    if (d.specialty_button(s.key)->isChecked()) keys.emplace_back(s.key);
  return keys;
}

TEST(ProfileDialog, NormalModeShowsTheProfileAsStoredWithItsSpecialtyLists) {
  const DoctorProfile rachis = make_profile("rachis", "  Dr Jeanne Valdrec ", "Mon titre libre", "membre X");
  ProfileDialog d({}, rachis, false);
  EXPECT_EQ(d.windowTitle(), QStringLiteral("⚙️  Configuration du profil médecin"));
  // The expected position is the 560×640 window centred on the primary screen, using integer
  // halves of the leftover width and height.
  EXPECT_EQ(d.size(), QSize(560, 640));
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  EXPECT_EQ(d.pos(), QPoint((screen.width() - 560) / 2, (screen.height() - 640) / 2));
  EXPECT_TRUE(d.isModal());
  EXPECT_EQ(checked_keys(d), std::vector<std::string>{"rachis"});
  // The name field shows the stored text untrimmed, with its leading and trailing spaces.
  EXPECT_EQ(d.name_edit()->text(), QStringLiteral("  Dr Jeanne Valdrec "));
  // A title that is not in the specialty's list is still shown as the box's current text.
  EXPECT_EQ(d.title_box()->currentText(), QStringLiteral("Mon titre libre"));
  EXPECT_EQ(d.societies_box()->currentText(), QStringLiteral("membre X"));
  EXPECT_EQ(items(d.title_box()), options(find_specialty("rachis")->title_options));
  EXPECT_EQ(items(d.societies_box()), options(find_specialty("rachis")->societies_options));
  ASSERT_NE(d.cancel_button(), nullptr);
  EXPECT_EQ(d.cancel_button()->text(), QStringLiteral("Annuler"));
  EXPECT_EQ(d.save_button()->text(), QStringLiteral("✓  Enregistrer"));
  // A subtitle exists only in first-time mode; normal mode has none at all.
  EXPECT_EQ(d.subtitle_label(), nullptr);
  EXPECT_EQ(d.status_label()->text(), QString());
  // The preview trims the name and ends the societies line with a period: "  Dr Jeanne Valdrec "
  // becomes "Dr Jeanne Valdrec", and "membre X" becomes "membre X.".
  EXPECT_EQ(utf8(d.preview_label()->text()),
            "Bien confraternellement\nDr Jeanne Valdrec\nMon titre libre\nmembre X.\n"
            "Courrier remis au patient en main propre");
}

TEST(ProfileDialog, MissingMembersFallBackToHancheGenouDefaults) {
  struct Case {
    std::optional<DoctorProfile> given;
    std::string key, name;
  } cases[] = {
      {std::nullopt, "hanche_genou", "Dr "},
      {DoctorProfile::object(), "hanche_genou", "Dr "},
      {DoctorProfile{{"specialty", "epaule"}, {"doctor_name", "Dr A"}}, "epaule", "Dr A"},
      {DoctorProfile{{"doctor_name", "Dr B"}}, "hanche_genou", "Dr B"},
  };
  // Taken as the hanche_genou entry, which every case below expects as the fallback for title and
  // societies.
  const Specialty& hg = SPECIALTIES[0];
  for (const auto& c : cases) {
    ProfileDialog d({}, c.given, false);
    EXPECT_EQ(checked_keys(d), std::vector<std::string>{c.key});
    // A missing name becomes "Dr " with its trailing space, ready for typing after it.
    EXPECT_EQ(utf8(d.name_edit()->text()), c.name);
    // Title and societies fall back to hanche_genou's, whatever the specialty.
    EXPECT_EQ(d.title_box()->currentText(), q(hg.title_default));
    EXPECT_EQ(d.societies_box()->currentText(), q(hg.societies_default));
    // The list itself still follows the chosen specialty, even when its current text is
    // hanche_genou's default.
    EXPECT_EQ(items(d.title_box()), options(find_specialty(c.key)->title_options));
  }
}

// "Hanche & Genou" and "Main & Poignet" must read with their "&", not as a shortcut
// mark that hides it and underlines the next character.
TEST(ProfileDialog, SpecialtyLabelsShowTheirAmpersandAndCarryNoShortcut) {
  ProfileDialog d({}, std::nullopt, false);
  for (const auto& s : SPECIALTIES) {
    const QString shown = d.specialty_button(s.key)->text();
    // mnemonic() is empty when the text has no single "&" marking a shortcut key.
    EXPECT_TRUE(QKeySequence::mnemonic(shown).isEmpty()) << s.key;
    // Qt shows a literal "&" when it is written as "&&", so undoing that doubling must give back
    // the plain label.
    EXPECT_EQ(QString(shown).replace(QStringLiteral("&&"), QStringLiteral("&")), q(s.label)) << s.key;
  }
  EXPECT_EQ(d.specialty_button("hanche_genou")->text(), QStringLiteral("🦵  Hanche && Genou"));
}

TEST(ProfileDialog, SpecialtyClickResetsTitleAndSocietiesAlsoOnTheSelectedOne) {
  ProfileDialog d({}, make_profile("epaule", "Dr X", "titre tapé", "sociétés tapées"), false);
  d.name_edit()->setText(QStringLiteral("Dr Nom tapé"));

  // Clicking the button that is already checked still resets title and societies to that
  // specialty's defaults.
  d.specialty_button("epaule")->click();  // already selected
  const Specialty& ep = *find_specialty("epaule");
  EXPECT_EQ(d.title_box()->currentText(), q(ep.title_default));
  EXPECT_EQ(d.societies_box()->currentText(), q(ep.societies_default));

  // A title typed before switching specialty must not survive the switch.
  d.title_box()->setEditText(QStringLiteral("Autre titre"));
  d.specialty_button("main")->click();
  const Specialty& main = *find_specialty("main");
  EXPECT_EQ(d.selected_specialty(), "main");
  EXPECT_EQ(checked_keys(d), std::vector<std::string>{"main"});
  EXPECT_EQ(d.title_box()->currentText(), q(main.title_default));
  EXPECT_EQ(d.societies_box()->currentText(), q(main.societies_default));
  EXPECT_EQ(items(d.societies_box()), options(main.societies_options));
  // Switching specialty leaves the name alone.
  EXPECT_EQ(d.name_edit()->text(), QStringLiteral("Dr Nom tapé"));
  EXPECT_EQ(utf8(d.preview_label()->text()),
            _preview_signature("Dr Nom tapé", main.title_default, main.societies_default));
}

TEST(ProfileDialog, PreviewFollowsEveryField) {
  ProfileDialog d({}, std::nullopt, false);
  // keyClicks appends to the default "Dr ", so the name becomes "Dr Jeanne".
  QTest::keyClicks(d.name_edit(), "Jeanne");
  EXPECT_EQ(utf8(d.preview_label()->text()),
            _preview_signature("Dr Jeanne", SPECIALTIES[0].title_default, SPECIALTIES[0].societies_default));
  // Item 2 of hanche_genou's title list; the expected preview below shows the text that index
  // holds.
  d.title_box()->setCurrentIndex(2);  // picked from the list
  // With societies empty, the preview drops that line altogether rather than printing an empty
  // one.
  d.societies_box()->setEditText(QString());
  EXPECT_EQ(utf8(d.preview_label()->text()),
            "Bien confraternellement\nDr Jeanne\nChirurgie Prothétique du Genou et de la Hanche\n"
            "Courrier remis au patient en main propre");
}

TEST(ProfileDialog, SaveSendsTrimmedFieldsInOrderAndReturnsTheProfile) {
  FakeSaver saver;
  ProfileDialog d(saver.fn(), std::nullopt, false);
  // Linked after construction, so that the saver can read the status label while the save runs.
  saver.dialog = &d;
  d.specialty_button("pediatrique")->click();
  d.title_box()->setEditText(QStringLiteral("  Titre libre hors liste  "));
  // A blank societies line is accepted and saved as "", unlike a blank name or title.
  d.societies_box()->setEditText(QStringLiteral("   "));
  d._do_save();
  ASSERT_EQ(saver.saved.size(), 1u);
  // The default name "Dr " is trimmed to "Dr", and the free title is saved without its spaces,
  // even though it is not in the list. The keys come out in this fixed order.
  EXPECT_EQ(saver.saved[0].dump(),
            R"({"specialty":"pediatrique","doctor_name":"Dr","specialty_title":"Titre libre hors liste","societies":""})");
  // The "saving" status is set before the saver is called.
  EXPECT_EQ(saver.status_during_save, QStringLiteral("Sauvegarde en cours…"));
  ASSERT_TRUE(d.result_profile().has_value());
  EXPECT_EQ(*d.result_profile(), saver.saved[0]);
  EXPECT_EQ(d.result(), QDialog::Accepted);
}

// Each case leaves the name or the title empty after trimming; a tab counts as blank too.
TEST(ProfileDialog, NameOrTitleBlankIsRefusedWithoutSending) {
  const char* warning = "⚠  Renseignez au minimum le nom et l'intitulé de spécialité.";
  struct Case {
    QString name, title;
  } cases[] = {{"   ", "Titre"}, {"Dr A", " \t "}, {"", ""}};
  for (const auto& c : cases) {
    FakeSaver saver;
    ProfileDialog d(saver.fn(), std::nullopt, false);
    d.name_edit()->setText(c.name);
    d.title_box()->setEditText(c.title);
    d._do_save();
    // Refusal happens before the saver is reached.
    EXPECT_TRUE(saver.saved.empty());
    EXPECT_EQ(utf8(d.status_label()->text()), warning);
    EXPECT_FALSE(d.result_profile().has_value());
  }
}

TEST(ProfileDialog, FailedSaveShowsServerErrorKeepsFieldsAndCanBeRetried) {
  FakeSaver saver;
  // The thrown message is shown after the "Erreur serveur : " prefix.
  saver.fail_with = "Session expirée — reconnectez-vous";
  ProfileDialog d(saver.fn(), make_profile("rachis", "Dr R", "T", "S"), false);
  d.name_edit()->setText(QStringLiteral("Dr Rachis "));
  d._do_save();
  EXPECT_EQ(utf8(d.status_label()->text()), "Erreur serveur : Session expirée — reconnectez-vous");
  EXPECT_FALSE(d.result_profile().has_value());
  // After a failure the fields keep exactly what was typed, trailing space included.
  EXPECT_EQ(d.name_edit()->text(), QStringLiteral("Dr Rachis "));
  EXPECT_EQ(d.title_box()->currentText(), QStringLiteral("T"));
  EXPECT_EQ(checked_keys(d), std::vector<std::string>{"rachis"});

  // The same dialog can save again once the saver stops failing.
  saver.fail_with.clear();
  d._do_save();
  ASSERT_EQ(saver.saved.size(), 1u);
  // Saving trims the name: "Dr Rachis " is saved as "Dr Rachis".
  EXPECT_EQ(profile_text(saver.saved[0], "doctor_name"), "Dr Rachis");
  EXPECT_TRUE(d.result_profile().has_value());
}

TEST(ProfileDialog, FirstTimeModeHasSubtitleNoCancelAndCannotBeClosed) {
  FakeSaver saver;
  ProfileDialog d(saver.fn(), DEFAULT_PROFILE, true);
  d.show();
  ASSERT_NE(d.subtitle_label(), nullptr);
  EXPECT_EQ(d.subtitle_label()->text(),
            QStringLiteral("Paramétrage initial requis — données professionnelles uniquement (RGPD)"));
  EXPECT_EQ(d.cancel_button(), nullptr);
  // close(), Escape and reject() are all tried; none of them may hide the dialog in first-time
  // mode.
  d.close();
  QTest::keyClick(&d, Qt::Key_Escape);
  d.reject();
  EXPECT_TRUE(d.isVisible());
  // Only a successful save hides it.
  d._do_save();
  EXPECT_FALSE(d.isVisible());
  ASSERT_EQ(saver.saved.size(), 1u);
}

TEST(ProfileDialog, NormalModeCancelReturnsNothingAndSendsNothing) {
  FakeSaver saver;
  bool done = false;
  // A zero-delay timer fires once show_profile_dialog's modal loop is turning, so the dialog is by
  // then the active modal widget.
  QTimer::singleShot(0, [&] {
    auto* d = qobject_cast<ProfileDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(d, nullptr);
    d->name_edit()->setText(QStringLiteral("Dr Changé"));
    d->specialty_button("epaule")->click();
    d->cancel_button()->click();
    done = true;
  });
  // Blocks until the dialog closes; the edits and the specialty click made inside must be
  // discarded on cancel.
  const auto r = show_profile_dialog(saver.fn(), make_profile("main", "Dr M", "T", "S"), false);
  EXPECT_TRUE(done);
  EXPECT_FALSE(r.has_value());
  EXPECT_TRUE(saver.saved.empty());

  // The window's close button cancels too in normal mode.
  QTimer::singleShot(0, [] { QApplication::activeModalWidget()->close(); });
  // Closing the window through close() in normal mode returns no profile.
  EXPECT_FALSE(show_profile_dialog(saver.fn(), std::nullopt, false).has_value());
}

TEST(ProfileDialog, ShowReturnsTheSavedProfileOnceTheDialogCloses) {
  FakeSaver saver;
  QTimer::singleShot(0, [] {
    auto* d = qobject_cast<ProfileDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(d, nullptr);
    d->save_button()->click();
  });
  // Saving the default profile unchanged returns it, with the name trimmed to "Dr".
  const auto r = show_profile_dialog(saver.fn(), DEFAULT_PROFILE, true);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->dump(),
            R"({"specialty":"hanche_genou","doctor_name":"Dr","specialty_title":"Chirurgie de l'Arthrose du Genou et de la Hanche","societies":"membre de la SOFCOT et de la SFHG"})");
}

TEST(ProfileDialog, UnknownStoredSpecialtyMustBeChosenBeforeSaving) {
  // Covers two cases: a key missing from SPECIALTIES, and a specialty that is not a string at all.
  for (const DoctorProfile& p : {make_profile("genou_seul", "Dr U", "Titre U", "Soc U"),
                                 DoctorProfile{{"specialty", 3}, {"doctor_name", "Dr U"}}}) {
    FakeSaver saver;
    ProfileDialog d(saver.fn(), p, false);
    EXPECT_TRUE(checked_keys(d).empty()) << p.dump();
    EXPECT_EQ(d.selected_specialty(), "");
    // With no specialty known, the title list falls back to the first specialty's options.
    EXPECT_EQ(items(d.title_box()), options(SPECIALTIES[0].title_options));
    EXPECT_EQ(utf8(d.name_edit()->text()), "Dr U");
    // The warning is shown as soon as the dialog opens, before any save attempt.
    EXPECT_NE(utf8(d.status_label()->text()).find("choisissez votre spécialité"), std::string::npos);

    d._do_save();
    EXPECT_TRUE(saver.saved.empty());
    EXPECT_EQ(utf8(d.status_label()->text()), "⚠  Choisissez votre spécialité chirurgicale avant d'enregistrer.");

    // Choosing a specialty replaces "Titre U" with rachis's default title, which is what gets
    // saved.
    d.specialty_button("rachis")->click();
    d._do_save();
    ASSERT_EQ(saver.saved.size(), 1u);
    EXPECT_EQ(profile_text(saver.saved[0], "specialty"), "rachis");
    EXPECT_EQ(profile_text(saver.saved[0], "specialty_title"), "Chirurgie du Rachis");
  }
  // When the stored key is a string, the opening warning quotes it.
  const DoctorProfile named = make_profile("genou_seul", "Dr U", "T", "S");
  ProfileDialog d({}, named, false);
  EXPECT_EQ(utf8(d.status_label()->text()),
            "⚠  Spécialité « genou_seul » inconnue — choisissez votre spécialité chirurgicale.");
}

// A title or societies line typed freely is saved as typed, trimmed: the boxes never
// complete it into a longer choice of their list, whatever the case of the letters.
TEST(ProfileDialog, TypedTitleAndSocietiesAreSavedAsTyped) {
  struct Case {
    const char* specialty;
    bool title;  // the title box, otherwise the societies box
    const char* typed;
    const char* saved;
  };
  // Each case types either an exact list entry, a prefix of one, or one in another letter case.
  // Each must come back exactly as typed, trimmed.
  const Case cases[] = {
      {"main", true, "Chirurgie de la Main", "Chirurgie de la Main"},
      {"hanche_genou", false, "membre de la SOFCOT", "membre de la SOFCOT"},
      {"epaule", true, "chirurgie de l'épaule", "chirurgie de l'épaule"},
      {"pediatrique", false, "MEMBRE DE LA SOFOP", "MEMBRE DE LA SOFOP"},
      {"rachis", true, "  Chirurgie du Rachis cervical  ", "Chirurgie du Rachis cervical"},
      {"main", false, "membre", "membre"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.specialty) + " / " + c.typed);
    FakeSaver saver;
    ProfileDialog d(saver.fn(), std::nullopt, false);
    d.show();
    // Real mouse and key events need the window to be active first.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&d));
    QRadioButton* radio = d.specialty_button(c.specialty);
    // Clicks 8 pixels from the left edge, at mid-height, rather than at the button's centre.
    QTest::mouseClick(radio, Qt::LeftButton, {}, QPoint(8, radio->height() / 2));
    ASSERT_EQ(d.selected_specialty(), c.specialty);
    // Appends to the default "Dr ", giving "Dr Jeanne Valdrec" as checked at the end.
    type_text(d.name_edit(), "Jeanne Valdrec");

    QComboBox* box = c.title ? d.title_box() : d.societies_box();
    QLineEdit* field = box->lineEdit();
    QTest::mouseClick(field, Qt::LeftButton, {}, field->rect().center());
    ASSERT_TRUE(field->hasFocus());
    // Ctrl+A then Delete empties the field's default text before typing.
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_Delete);
    type_text(field, QString::fromUtf8(c.typed));
    // Focus leaves the field before the save, as it does when a user moves on.
    QTest::keyClick(field, Qt::Key_Tab);  // focus out
    EXPECT_FALSE(field->hasFocus());
    QTest::mouseClick(d.save_button(), Qt::LeftButton);

    ASSERT_EQ(saver.saved.size(), 1u);
    EXPECT_EQ(profile_text(saver.saved[0], c.title ? "specialty_title" : "societies"), c.saved);
    const Specialty& s = *find_specialty(c.specialty);
    // The box that was not typed in keeps the specialty's default.
    EXPECT_EQ(profile_text(saver.saved[0], c.title ? "societies" : "specialty_title"),
              c.title ? s.societies_default : s.title_default);
    EXPECT_EQ(profile_text(saver.saved[0], "doctor_name"), "Dr Jeanne Valdrec");
  }
}

}  // namespace
}  // namespace orvalis
