/*
 * Shows a lexicon's terms and corrections in two plain-text boxes and, on save, turns the boxes
 * back into a Lexicon handed to the saver. The constructor keeps the opening lexicon in before_
 * and fills both boxes from it. It shows the warning label only when a reason for an unreadable
 * file is given. _do_save rebuilds the lexicon from the boxes and stops at the first correction
 * line that does not parse or at a saver exception, showing why in status_ and leaving the dialog
 * open. result_ is set and the dialog accepted only after the saver returns, and
 * show_lexicon_dialog returns that result, empty when cancelled.
 */
#include "gui/profile/lexicon_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/base/qt_text.h"
#include "core/base/text_util.h"
#include "gui/kit/theme.h"
#include "gui/kit/ui_factories.h"

namespace orvalis {
namespace {

// Section heading in the button font; the 6px top margin separates it from the box above.
QLabel* heading(QWidget* parent, const QString& text) {
  auto* l = new QLabel(text, parent);
  l->setFont(FONT_BTN());
  l->setStyleSheet(QStringLiteral("QLabel { color: %1; margin-top: 6px; }").arg(C_TEXT));
  return l;
}

// Splits on '\n' and keeps empty parts, so an empty box gives one empty string and "a\n" gives "a"
// and "".
QStringList lines_of(const QPlainTextEdit* edit) { return edit->toPlainText().split(u'\n'); }

// Inverse of lines_of for display: {"a", "b"} becomes "a\nb", and an empty vector gives an empty
// text.
QString joined_lines(const std::vector<std::string>& lines) {
  QStringList out;
  for (const std::string& l : lines) out << qs(l);
  return out.join(u'\n');
}

}  // namespace

// The lexicon is moved into before_, which _do_save later passes to terms_after_edit with the
// edited lines.
LexiconDialog::LexiconDialog(Lexicon lexicon, LexiconSaver saver, QWidget* parent, const std::string& unreadable)
    : QDialog(parent), before_(std::move(lexicon)), saver_(std::move(saver)) {
  setWindowTitle(QStringLiteral("Lexique"));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  setModal(true);
  setMinimumSize(520, 560);
  setStyleSheet(QStringLiteral("QDialog { background: %1; }").arg(C_BG));

  auto* layout = new QVBoxLayout(this);
  unreadable_ = new QLabel(this);
  unreadable_->setObjectName(QStringLiteral("lexicon_unreadable"));
  unreadable_->setWordWrap(true);
  unreadable_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  unreadable_->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border: 1px solid %1; padding: 6px; }")
                                 .arg(C_DANGER, C_PANEL));
  // The label is always created, so unreadable_label() is never null; only its text and visibility
  // depend on the reason.
  if (!unreadable.empty()) {
    unreadable_->setText(
        QStringLiteral("⚠  Votre lexique n'a pas pu être lu.\n%1\n"
                       "La liste ci-dessous est celle de départ de votre spécialité, sans vos corrections. "
                       "« ✓  Enregistrer » la met en service et garde d'abord une copie du fichier illisible à "
                       "côté de lui (« …-illisible-<date>.json ») : vos termes y restent, à recopier ici au "
                       "besoin. « Annuler » ne touche à rien.")
            .arg(qs(unreadable)));
  }
  unreadable_->setVisible(!unreadable.empty());
  layout->addWidget(unreadable_);
  layout->addWidget(heading(this, QStringLiteral("Termes du lexique (un par ligne)")));
  auto* terms_note = new QLabel(
      QStringLiteral("Ils guident la reconnaissance ; les derniers ajoutés passent en premier."), this);
  terms_note->setFont(FONT_SMALL());
  terms_note->setStyleSheet(QStringLiteral("QLabel { color: %1; }").arg(C_MUTED));
  layout->addWidget(terms_note);
  // Stretch 2 against the corrections box's 1 gives the terms box twice the spare height.
  terms_edit_ = _make_textbox(this, 12, C_PANEL);
  terms_edit_->setObjectName(QStringLiteral("lexicon_terms"));
  // Tab moves the focus instead of inserting a tab character into a line.
  terms_edit_->setTabChangesFocus(true);
  terms_edit_->setPlainText(joined_lines(before_.terms));
  layout->addWidget(terms_edit_, 2);

  layout->addWidget(heading(this, QStringLiteral("Corrections (une par ligne : entendu → écrit)")));
  corrections_edit_ = _make_textbox(this, 6, C_PANEL);
  corrections_edit_->setObjectName(QStringLiteral("lexicon_corrections"));
  corrections_edit_->setTabChangesFocus(true);
  std::vector<std::string> correction_lines;
  // Each correction is shown as one line by correction_line; _do_save reads the lines back with
  // parse_correction_line.
  for (const Correction& c : before_.corrections) correction_lines.push_back(correction_line(c));
  corrections_edit_->setPlainText(joined_lines(correction_lines));
  layout->addWidget(corrections_edit_, 1);

  // Empty until a save fails; it then holds the reason in the danger colour.
  status_ = new QLabel(this);
  status_->setWordWrap(true);
  status_->setStyleSheet(QStringLiteral("QLabel { color: %1; }").arg(C_DANGER));
  layout->addWidget(status_);

  auto* row = new QHBoxLayout();
  row->addStretch(1);
  // Save closes the dialog only when _do_save succeeds; Cancel rejects and leaves result_ empty.
  save_btn_ = _make_btn(this, QStringLiteral("✓  Enregistrer"), [this] { _do_save(); }, C_SUCCESS);
  save_btn_->setObjectName(QStringLiteral("lexicon_save"));
  cancel_btn_ = _make_btn(this, QStringLiteral("Annuler"), [this] { reject(); }, C_BORDER, C_TEXT);
  cancel_btn_->setObjectName(QStringLiteral("lexicon_cancel"));
  row->addWidget(save_btn_);
  row->addWidget(cancel_btn_);
  layout->addLayout(row);
}

void LexiconDialog::_do_save() {
  Lexicon edited;
  std::vector<std::string> terms;
  // Every line, blank ones included, goes unstripped to terms_after_edit together with
  // before_.terms.
  for (const QString& line : lines_of(terms_edit_)) terms.push_back(line.toStdString());
  edited.terms = terms_after_edit(before_.terms, terms);
  // Lines are stripped and blank ones skipped, so "a → b" followed by an empty line gives one
  // correction.
  for (const QString& line : lines_of(corrections_edit_)) {
    const std::string text = strip_ws(line.toStdString());
    if (text.empty()) continue;
    auto correction = parse_correction_line(text);
    // The first line that does not parse ends the save: nothing is written, and both boxes keep
    // the doctor's text.
    if (!correction) {
      status_->setText(QStringLiteral("⚠  Correction non comprise : « %1 ». Écrivez une correction par ligne : "
                                      "entendu → écrit.")
                           .arg(qs(text)));
      return;
    }
    edited.corrections.push_back(std::move(*correction));
  }
  try {
    // A missing saver is reported the same way as a failed write.
    if (!saver_) throw std::runtime_error("Aucun compte connecté.");
    saver_(edited);
  } catch (const std::exception& e) {
    status_->setText(QStringLiteral("Enregistrement impossible : ") + qs(e.what()));
    return;
  }
  // Set only after the saver returned, so result_lexicon() holds a value exactly when a write went
  // through.
  result_ = std::move(edited);
  accept();
}

std::optional<Lexicon> show_lexicon_dialog(const Lexicon& lexicon, LexiconSaver saver, QWidget* parent,
                                           const std::string& unreadable) {
  LexiconDialog dialog(lexicon, std::move(saver), parent, unreadable);
  // Runs a nested event loop until _do_save accepts or Cancel rejects.
  dialog.exec();
  return dialog.result_lexicon();
}

}  // namespace orvalis
