#pragma once
// The lexicon dialog ("Lexique"): the doctor's terms, one per line, that steer
// recognition, and the fixed corrections, one per line as "entendu → écrit" ("->"
// is taken for the arrow). Saving hands the edited lexicon to the saver (the
// account's file); the dialog closes only once it is written. A line of
// corrections that is not one, or a failed write, is said in the dialog and keeps
// it open with the doctor's text. When the account's file could not be read, the
// dialog says so first, with why, and what saving does: a copy of the unreadable
// file is kept beside it before the list shown (the specialty's seed list) is
// written (save_lexicon).
//
// UI thread only. Nothing is thrown out of the dialog.
#include <QDialog>
#include <functional>
#include <optional>
#include <string>

#include "core/lexicon/lexicon.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace orvalis {

// Writes the lexicon; throws an exception with a French text when it cannot.
using LexiconSaver = std::function<void(const Lexicon&)>;

class LexiconDialog : public QDialog {
  Q_OBJECT
 public:
  // `unreadable`: why the account's file could not be read (French), empty when it
  // was read or there is none; `lexicon` is then the seed list.
  LexiconDialog(Lexicon lexicon, LexiconSaver saver, QWidget* parent = nullptr, const std::string& unreadable = {});

  // The saved lexicon; empty until a save succeeded.
  const std::optional<Lexicon>& result_lexicon() const { return result_; }

  // The widgets, for the program's own tests.
  QPlainTextEdit* terms_edit() const { return terms_edit_; }
  QPlainTextEdit* corrections_edit() const { return corrections_edit_; }
  QLabel* status_label() const { return status_; }
  QLabel* unreadable_label() const { return unreadable_; }  // hidden when the file was read
  QPushButton* save_button() const { return save_btn_; }
  QPushButton* cancel_button() const { return cancel_btn_; }

  void _do_save();

 private:
  Lexicon before_;
  LexiconSaver saver_;
  std::optional<Lexicon> result_;
  QPlainTextEdit* terms_edit_ = nullptr;
  QPlainTextEdit* corrections_edit_ = nullptr;
  QLabel* status_ = nullptr;
  QLabel* unreadable_ = nullptr;
  QPushButton* save_btn_ = nullptr;
  QPushButton* cancel_btn_ = nullptr;
};

// Opens the dialog (modal, the event loop keeps running) and returns the lexicon
// saved, or nothing when the doctor cancelled.
std::optional<Lexicon> show_lexicon_dialog(const Lexicon& lexicon, LexiconSaver saver, QWidget* parent = nullptr,
                                           const std::string& unreadable = {});

}  // namespace orvalis
