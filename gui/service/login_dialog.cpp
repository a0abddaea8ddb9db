#include "gui/service/login_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <vector>

#include "core/service/orvalis_client.h"
#include "core/service/settings_store.h"

namespace orvalis {
namespace {

QString saved_email(const std::filesystem::path& config) {
  const auto value = read_setting(config, "email");
  if (!value || !value->is_string()) return {};
  return QString::fromStdString(value->get<std::string>());
}

}  // namespace

LoginDialog::LoginDialog(OrvalisClient& client, QWidget* parent)
    : QDialog(parent), client_(client), saved_email_(saved_email(client.config_file())) {
  const bool returning = returning_form();
  setWindowTitle(QStringLiteral("Orvalis — Connexion"));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                 Qt::WindowStaysOnTopHint);
  setWindowModality(Qt::ApplicationModal);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* frame = new QFrame(this);
  outer->addWidget(frame);
  auto* col = new QVBoxLayout(frame);
  col->setContentsMargins(20, 20, 20, 20);
  col->setSpacing(0);

  QString heading = QStringLiteral("🔐 Connexion Orvalis");
  if (returning) heading += QLatin1Char('\n') + saved_email_;
  heading_ = new QLabel(heading, frame);
  heading_->setObjectName(QStringLiteral("login_heading"));
  QFont heading_font(QStringLiteral("Helvetica"), 12);
  heading_font.setBold(true);
  heading_->setFont(heading_font);
  heading_->setAlignment(Qt::AlignHCenter);
  col->addWidget(heading_);
  col->addSpacing(15);

  if (!returning) {
    col->addWidget(new QLabel(QStringLiteral("Email"), frame), 0, Qt::AlignLeft);
    col->addSpacing(2);
    email_edit_ = new QLineEdit(frame);
    email_edit_->setObjectName(QStringLiteral("email_entry"));
    col->addWidget(email_edit_);
    col->addSpacing(8);
  }

  col->addWidget(new QLabel(QStringLiteral("Mot de passe"), frame), 0, Qt::AlignLeft);
  col->addSpacing(2);
  auto* row = new QWidget(frame);
  auto* row_layout = new QHBoxLayout(row);
  row_layout->setContentsMargins(0, 0, 0, 0);
  row_layout->setSpacing(0);
  password_edit_ = new QLineEdit(row);
  password_edit_->setObjectName(QStringLiteral("password_entry"));
  password_edit_->setEchoMode(QLineEdit::Password);
  password_edit_->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 8226; }"));
  row_layout->addWidget(password_edit_, 1);
  row_layout->addSpacing(4);
  eye_ = new QCheckBox(QStringLiteral("👁"), row);
  eye_->setCursor(Qt::PointingHandCursor);
  eye_->setStyleSheet(QStringLiteral("QCheckBox { border: 0px; }"));
  row_layout->addWidget(eye_);
  col->addWidget(row);
  col->addSpacing(8);

  if (returning) {
    switch_link_ = new QLabel(QStringLiteral("Changer de compte →"), frame);
    switch_link_->setObjectName(QStringLiteral("switch_account_link"));
    QFont link_font(QStringLiteral("Helvetica"), 9);
    link_font.setUnderline(true);
    switch_link_->setFont(link_font);
    switch_link_->setStyleSheet(QStringLiteral("QLabel { color: #2563EB; }"));
    switch_link_->setCursor(Qt::PointingHandCursor);
    switch_link_->installEventFilter(this);
    col->addWidget(switch_link_, 0, Qt::AlignRight);
    col->addSpacing(12);
  }

  status_ = new QLabel(frame);
  status_->setObjectName(QStringLiteral("login_status"));
  status_->setStyleSheet(QStringLiteral("QLabel { color: red; }"));
  status_->setWordWrap(true);
  status_->setMaximumWidth(380);
  status_->setAlignment(Qt::AlignHCenter);
  col->addWidget(status_, 0, Qt::AlignHCenter);

  col->addSpacing(8);
  login_button_ = new QPushButton(QStringLiteral("Se connecter"), frame);
  // Return in the e-mail field does nothing: no button is a default button.
  login_button_->setAutoDefault(false);
  login_button_->setDefault(false);
  col->addWidget(login_button_);
  col->addSpacing(8);
  col->addStretch(1);

  connect(login_button_, &QPushButton::clicked, this, [this] { do_login(); });
  connect(password_edit_, &QLineEdit::returnPressed, this, [this] { do_login(); });
  connect(eye_, &QCheckBox::toggled, this, [this] { toggle_eye(); });

  // Size and place: centred on the screen.
  const int height = returning ? LOGIN_DIALOG_HEIGHT_RETURNING : LOGIN_DIALOG_HEIGHT_FIRST_TIME;
  layout()->activate();
  setFixedSize(LOGIN_DIALOG_WIDTH, height);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect g = screen->geometry();
    move(g.x() + (g.width() - LOGIN_DIALOG_WIDTH) / 2, g.y() + (g.height() - height) / 2);
  }

  if (email_edit_)
    email_edit_->setFocus();
  else
    password_edit_->setFocus();
}

void LoginDialog::toggle_eye() {
  password_edit_->setEchoMode(eye_->isChecked() ? QLineEdit::Normal : QLineEdit::Password);
}

void LoginDialog::do_login() {
  if (busy_) return;  // a second press while the call holds the UI thread
  busy_ = true;
  status_->setText(QStringLiteral("Connexion en cours…"));
  // Put the text on screen before the call holds the UI thread.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);

  const QString email = (email_edit_ ? email_edit_->text() : saved_email_).trimmed();
  const std::string email_utf8 = email.toStdString();
  try {
    client_.login(email_utf8, password_edit_->text().toStdString());
  } catch (const std::exception& e) {
    status_->setText(QString::fromUtf8(e.what()));
    busy_ = false;
    return;
  }
  // A disk that cannot keep the address (full, read-only) does not refuse the
  // doctor: the session lasts for this run, as the journal says.
  client_.remember_email(email_utf8);
  busy_ = false;
  outcome_ = true;
  accept();
}

void LoginDialog::reset_account() {
  try {
    delete_settings_file(client_.config_file());
  } catch (const std::exception& e) {
    status_->setText(QString::fromUtf8(e.what()));
    return;
  }
  client_.delete_session_entry();
  switch_requested_ = true;
  reject();
}

void LoginDialog::keyPressEvent(QKeyEvent* event) {
  // Escape gives nothing up here: only the window manager's close button ends the
  // dialog without a login (which closes the application at start).
  if (event->matches(QKeySequence::Cancel)) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

bool LoginDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == switch_link_ && event->type() == QEvent::MouseButtonPress &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    reset_account();
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

namespace {

// The one login under way (UI thread only). Its dialogs follow one another (an
// account switch opens a fresh one); every caller waits for its outcome.
struct LoginRequest {
  bool done = false;
  bool ok = false;
  std::vector<QEventLoop*> waiters;
};
std::shared_ptr<LoginRequest> g_login_request;

void open_login_dialog(const std::shared_ptr<LoginRequest>& request, OrvalisClient& client,
                       const QPointer<QWidget>& over) {
  // No parent: the window it stands over may be destroyed while it is open (a refused
  // login closes the application), and a parent would delete the dialog with it.
  auto* dialog = new LoginDialog(client);
  if (over && over->window()->windowHandle()) {
    dialog->winId();
    dialog->windowHandle()->setTransientParent(over->window()->windowHandle());
  }
  QObject::connect(dialog, &QDialog::finished, dialog, [request, dialog, &client, over] {
    dialog->deleteLater();
    if (dialog->switch_requested()) {
      // Account switch: the settings file is gone, so the fresh dialog shows the
      // first-time form; its outcome is this login's outcome.
      open_login_dialog(request, client, over);
      return;
    }
    request->ok = dialog->succeeded();
    request->done = true;
    if (g_login_request == request) g_login_request.reset();
    for (QEventLoop* loop : request->waiters) loop->quit();
  });
  dialog->show();
}

}  // namespace

bool show_login_dialog(OrvalisClient& client, QWidget* parent) {
  std::shared_ptr<LoginRequest> request = g_login_request;
  if (!request) {
    request = std::make_shared<LoginRequest>();
    g_login_request = request;
    open_login_dialog(request, client, QPointer<QWidget>(parent));
  }
  // Every caller, the first included, waits in a loop of its own, and all of them
  // are released together: whichever sits deeper on the stack, none returns into a
  // dialog that is still running.
  QEventLoop loop;
  request->waiters.push_back(&loop);
  if (!request->done) loop.exec();
  std::erase(request->waiters, &loop);
  return request->done && request->ok;
}

}  // namespace orvalis
