#pragma once
// The login dialog: e-mail address and password, logged in through the service
// client. A doctor who has logged in before (the settings file remembers the
// address) sees the shorter returning form, which asks only for the password and
// offers to switch to another account.
#include <QDialog>
#include <QString>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace orvalis {

class OrvalisClient;

inline constexpr int LOGIN_DIALOG_WIDTH = 420;
inline constexpr int LOGIN_DIALOG_HEIGHT_RETURNING = 280;
inline constexpr int LOGIN_DIALOG_HEIGHT_FIRST_TIME = 380;

class LoginDialog : public QDialog {
  Q_OBJECT
 public:
  explicit LoginDialog(OrvalisClient& client, QWidget* parent = nullptr);

  bool succeeded() const { return outcome_; }
  // The doctor chose "Changer de compte →": the caller opens a fresh dialog.
  bool switch_requested() const { return switch_requested_; }
  bool returning_form() const { return !saved_email_.isEmpty(); }

  // The widgets, for the program's own tests. email_edit() is null in the returning
  // form, switch_link() in the first-time form.
  QLabel* heading_label() const { return heading_; }
  QLineEdit* email_edit() const { return email_edit_; }
  QLineEdit* password_edit() const { return password_edit_; }
  QCheckBox* eye_toggle() const { return eye_; }
  QLabel* switch_link() const { return switch_link_; }
  QLabel* status_label() const { return status_; }
  QPushButton* login_button() const { return login_button_; }

  void toggle_eye();
  void reset_account();
  void do_login();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  OrvalisClient& client_;
  QString saved_email_;
  bool outcome_ = false;
  bool switch_requested_ = false;
  bool busy_ = false;

  QLabel* heading_ = nullptr;
  QLineEdit* email_edit_ = nullptr;
  QLineEdit* password_edit_ = nullptr;
  QCheckBox* eye_ = nullptr;
  QLabel* switch_link_ = nullptr;
  QLabel* status_ = nullptr;
  QPushButton* login_button_ = nullptr;
};

// Shows the login dialog (modal; the event loop keeps running) and returns true when
// a login succeeded in it. An account switch opens a fresh dialog whose outcome is
// returned. At most one login dialog exists at a time: a call made while one is
// open (a second re-login, a send's login on demand) opens none and returns that
// dialog's outcome. `over` is the window the dialog stands over; it does not own the
// dialog, and may be destroyed while the dialog is open. UI thread only; throws
// nothing.
bool show_login_dialog(OrvalisClient& client, QWidget* over = nullptr);

}  // namespace orvalis
