#pragma once
// The profile dialog: specialty, name, specialty title and societies, with a live
// preview of the letter's signature block. Saving sends the profile to the
// service and hands the saved profile back. In first-time mode ("force") there is
// no way out but a successful save. With a lexicon opener, a "Lexique" button
// opens the doctor's lexicon (lexicon_dialog.h) over the dialog.
#include <QDialog>
#include <functional>
#include <optional>
#include <string>

#include "core/profile/specialties.h"

class QButtonGroup;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QVBoxLayout;

namespace orvalis {

// Sends a profile to the service; returns only once the service accepted it and
// throws an exception with a French text otherwise.
using ProfileSaver = std::function<void(const DoctorProfile&)>;
// Opens the doctor's lexicon over `parent` and returns once it is closed.
using LexiconOpener = std::function<void(QWidget* parent)>;

class ProfileDialog : public QDialog {
  Q_OBJECT
 public:
  ProfileDialog(ProfileSaver saver, const std::optional<DoctorProfile>& profile, bool force,
                QWidget* parent = nullptr, LexiconOpener open_lexicon = {});

  // The saved profile; empty until a save succeeded.
  const std::optional<DoctorProfile>& result_profile() const { return result_; }

  bool forced() const { return force_; }
  // Key of the selected specialty; empty while none is selected.
  const std::string& selected_specialty() const { return spec_var_; }

  // The widgets, for the program's own tests.
  QRadioButton* specialty_button(std::string_view key) const;
  QLineEdit* name_edit() const { return name_edit_; }
  QComboBox* title_box() const { return title_box_; }
  QComboBox* societies_box() const { return soc_box_; }
  QLabel* preview_label() const { return preview_; }
  QLabel* status_label() const { return status_; }
  QLabel* subtitle_label() const { return subtitle_; }
  QPushButton* save_button() const { return save_btn_; }
  QPushButton* cancel_button() const { return cancel_btn_; }  // nullptr in first-time mode
  QPushButton* lexicon_button() const { return lexicon_btn_; }  // nullptr without an opener

  // A click on a specialty (also on the selected one): its lists and defaults.
  void _on_specialty(const std::string& key);
  void _refresh_preview();
  void _do_save();

 public slots:
  void reject() override;  // cancel; does nothing in first-time mode

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QLabel* _lbl(QWidget* parent, const QString& text, bool bold = false);
  void set_options(const Specialty& s);
  // The parts of the dialog, top to bottom.
  void set_up_window();
  QFrame* build_header();
  void build_specialty_choice(QWidget* body, QVBoxLayout* bl, const Specialty* spec);
  void build_fields(QWidget* body, QVBoxLayout* bl, const DoctorProfile& profile, const Specialty& lists);
  void build_preview_and_status(QWidget* body, QVBoxLayout* bl, const std::string& unknown, bool known);
  QFrame* build_buttons(QWidget* body);

  ProfileSaver saver_;
  LexiconOpener open_lexicon_;
  bool force_;
  std::string spec_var_;
  std::optional<DoctorProfile> result_;

  QButtonGroup* spec_group_ = nullptr;
  std::vector<std::pair<std::string, QRadioButton*>> radios_;
  QLineEdit* name_edit_ = nullptr;
  QComboBox* title_box_ = nullptr;
  QComboBox* soc_box_ = nullptr;
  QLabel* preview_ = nullptr;
  QLabel* status_ = nullptr;
  QLabel* subtitle_ = nullptr;
  QPushButton* save_btn_ = nullptr;
  QPushButton* cancel_btn_ = nullptr;
  QPushButton* lexicon_btn_ = nullptr;
};

// Opens the dialog (modal, the event loop keeps running) and returns the profile
// saved to the service, or nothing when the doctor cancelled.
std::optional<DoctorProfile> show_profile_dialog(ProfileSaver saver,
                                                 const std::optional<DoctorProfile>& profile = {},
                                                 bool force = false, QWidget* parent = nullptr,
                                                 LexiconOpener open_lexicon = {});

}  // namespace orvalis
