#include "app/single_instance.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QGuiApplication>
#include <QFileInfo>
#include <QStorageInfo>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "core/base/paths.h"

namespace orvalis {
namespace {

// What a later start sends, and what the running program answers once its window
// has been brought forward. One line each.
constexpr char SHOW_REQUEST[] = "afficher\n";
constexpr char SHOW_DONE[] = "ok\n";
// A request is one short line; a peer that sends more, or nothing for this long,
// is dropped.
constexpr qint64 REQUEST_MAX_BYTES = 64;
constexpr int PEER_SILENCE_MS = 5000;
// Between two tries of a later start, and the least it waits on one step.
constexpr unsigned long RETRY_PAUSE_MS = 100;
constexpr qint64 STEP_MIN_MS = 100;

QString qpath(const std::filesystem::path& p) { return QString::fromStdU16String(p.u16string()); }

int step_ms(const QDeadlineTimer& deadline) {
  return static_cast<int>(std::max(deadline.remainingTime(), STEP_MIN_MS));
}

QString lock_error_text(const QLockFile& lock) {
  const QString why = lock.error() == QLockFile::PermissionError
                          ? QStringLiteral("droits insuffisants sur le dossier")
                          : QStringLiteral("écriture impossible (disque plein ou en lecture seule ?)");
  return QStringLiteral("Impossible de créer le verrou %1 : %2.").arg(lock.fileName(), why);
}

// What stops the lock file from being made, when it is the disk: a read-only file
// system refuses it (Qt says PermissionError, as for rights), a full one takes the
// file but not its content (UnknownError).
QString disk_fault_of(const QLockFile& lock, const std::filesystem::path& base) {
  constexpr qint64 NEARLY_FULL_BYTES = 1 << 20;
  const QStorageInfo disk(qpath(base));
  if (lock.error() == QLockFile::PermissionError)
    return disk.isValid() && disk.isReadOnly() ? QStringLiteral("disque en lecture seule") : QString();
  if (lock.error() != QLockFile::UnknownError) return {};
  if (disk.isValid() && disk.bytesAvailable() < NEARLY_FULL_BYTES) return QStringLiteral("disque plein");
  return QStringLiteral("écriture impossible sur le disque");
}

void say(const QString& line) {
  std::fprintf(stderr, "%s\n", line.toUtf8().constData());
  std::fflush(stderr);
}


}  // namespace

SingleInstance::SingleInstance(const std::filesystem::path& base, QObject* parent)
    : QObject(parent), base_(base), lock_(qpath(base / INSTANCE_LOCK_FILE)), name_(server_name_for(base)) {
  // Held for as long as the program runs: only a vanished holder makes it stale.
  lock_.setStaleLockTime(0);
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  connect(&server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* peer = server_.nextPendingConnection()) answer(peer);
  });
}

SingleInstance::~SingleInstance() { server_.close(); }

QString SingleInstance::server_name_for(const std::filesystem::path& base) {
  const QFileInfo info(qpath(base));
  QString path = info.canonicalFilePath();
  if (path.isEmpty()) path = info.absoluteFilePath();  // not made yet
  if (file_names_ignore_case()) path = path.toLower();
  const QByteArray digest = QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha256).toHex();
  return QStringLiteral("orvalis-") + QString::fromLatin1(digest.left(32));
}

qint64 SingleInstance::holder_pid() const {
  qint64 pid = 0;
  return lock_.getLockInfo(&pid, nullptr, nullptr) ? pid : 0;
}

bool SingleInstance::take_lock() {
  if (lock_.tryLock(0)) return true;
  if (lock_.error() != QLockFile::LockFailedError) {
    error_ = lock_error_text(lock_);
    disk_fault_ = disk_fault_of(lock_, base_);
  }
  return false;
}

void SingleInstance::listen() {
  // The lock is ours: a socket file still there was left by a program that died.
  QLocalServer::removeServer(name_);
  if (!server_.listen(name_))
    error_ = QStringLiteral("Un second lancement ne pourra pas ramener cette fenêtre au premier plan (%1).")
                 .arg(server_.errorString());
}

SingleInstance::Start SingleInstance::acquire() {
  if (take_lock()) {
    listen();
    return Start::first;
  }
  return error_.isEmpty() ? Start::already_running : Start::lock_failed;
}

SingleInstance::Ask SingleInstance::ask_running_to_show(std::chrono::milliseconds bound) {
  if (const qint64 pid = holder_pid()) allow_to_take_foreground(pid);
  const QDeadlineTimer deadline(bound);
  for (;;) {
    if (take_lock()) {
      listen();
      return Ask::became_first;
    }
    if (!error_.isEmpty()) return Ask::lock_failed;
    if (ask_once(deadline)) return Ask::shown;
    if (deadline.hasExpired()) break;
    QThread::msleep(RETRY_PAUSE_MS);
  }
  // Its process number belongs to a program of the same name that does not answer.
  // The removal fails while a running program holds the file open and locked.
  if (lock_.removeStaleLockFile() && take_lock()) {
    listen();
    return Ask::became_first;
  }
  return error_.isEmpty() ? Ask::no_answer : Ask::lock_failed;
}

SingleInstance::Ask SingleInstance::go_on_without_lock() {
  if (ask_once(QDeadlineTimer(INSTANCE_ANSWER_BOUND))) return Ask::shown;
  listen();
  return Ask::became_first;
}

bool SingleInstance::ask_once(const QDeadlineTimer& deadline) {
  QLocalSocket socket;
  socket.connectToServer(name_);
  if (!socket.waitForConnected(step_ms(deadline))) return false;
  socket.write(SHOW_REQUEST);
  if (!socket.waitForBytesWritten(step_ms(deadline))) return false;
  QByteArray reply;
  while (!reply.contains('\n') && socket.waitForReadyRead(step_ms(deadline))) reply += socket.readAll();
  reply += socket.readAll();
  return reply == SHOW_DONE;
}

void SingleInstance::answer(QLocalSocket* peer) {
  connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
  QTimer::singleShot(PEER_SILENCE_MS, peer, [peer] {
    peer->abort();
    peer->deleteLater();
  });
  const auto read_request = [this, peer] {
    if (!peer->canReadLine()) {
      if (peer->bytesAvailable() > REQUEST_MAX_BYTES) peer->abort();
      return;
    }
    if (peer->readLine(REQUEST_MAX_BYTES) == SHOW_REQUEST) {
      request_show();
      peer->write(SHOW_DONE);
      peer->flush();
    }
    peer->disconnectFromServer();
  };
  connect(peer, &QLocalSocket::readyRead, this, read_request);
  if (peer->bytesAvailable() > 0) read_request();
}

void SingleInstance::request_show() {
  if (show_)
    show_();
  else
    show_waiting_ = true;
}

void SingleInstance::on_show_request(std::function<void()> show, QObject& owner) {
  show_ = std::move(show);
  connect(&owner, &QObject::destroyed, this, [this] {
    show_ = nullptr;
    server_.close();
  });
  if (std::exchange(show_waiting_, false)) show_();
}

namespace {

BaseFolderClaim refused(const QString& why) {
  say(why);
  return {1, why, {}};
}

// The lock file cannot be made. On a disk that cannot be written the program
// opens all the same, for reading, unless one already open that way answers;
// refused otherwise (the folder's rights).
BaseFolderClaim without_lock(SingleInstance& instance, const std::filesystem::path& base) {
  const QString fault = instance.disk_fault();
  if (fault.isEmpty()) {
    return refused(instance.error_text() +
                   QStringLiteral("\nOrvalis ne s'ouvre pas sans ce verrou, qui empêche un second Orvalis "
                                  "d'écrire dans les mêmes consultations. Rendez le dossier %1 accessible en "
                                  "écriture à votre compte, puis relancez Orvalis.")
                       .arg(qpath(base)));
  }
  say(instance.error_text());
  if (instance.go_on_without_lock() == SingleInstance::Ask::shown) {
    say(QStringLiteral("Orvalis est déjà ouvert : sa fenêtre est ramenée au premier plan."));
    return {0, {}, {}};
  }
  QString unsaved = QStringLiteral("%1 : rien de nouveau ne peut être enregistré dans %2 (consultations, lettres, "
                                   "réglages) ; les consultations déjà faites se lisent. Relancez Orvalis une fois "
                                   "de la place libérée ou le disque accessible en écriture.")
                        .arg(fault, qpath(base));
  unsaved[0] = unsaved[0].toUpper();
  say(unsaved);
  return {std::nullopt, {}, unsaved};
}

}  // namespace

BaseFolderClaim claim_base_folder(SingleInstance& instance) {
  const std::filesystem::path base = instance.base();
  SingleInstance::Ask asked = SingleInstance::Ask::became_first;
  switch (instance.acquire()) {
    case SingleInstance::Start::first:
      break;
    case SingleInstance::Start::lock_failed:
      return without_lock(instance, base);
    case SingleInstance::Start::already_running:
      asked = instance.ask_running_to_show();
      break;
  }
  switch (asked) {
    case SingleInstance::Ask::became_first:
      if (!instance.error_text().isEmpty()) say(instance.error_text());  // runs without the socket
      return {};
    case SingleInstance::Ask::shown:
      say(QStringLiteral("Orvalis est déjà ouvert : sa fenêtre est ramenée au premier plan."));
      return {0, {}, {}};
    case SingleInstance::Ask::no_answer:
      return refused(QStringLiteral("Orvalis est déjà ouvert sur ce dossier (%1, processus %2) mais ne répond pas : "
                                    "il n'est pas lancé une seconde fois. Attendez qu'il réponde ou fermez-le, "
                                    "puis relancez Orvalis.")
                         .arg(instance.lock_path())
                         .arg(instance.holder_pid()));
    case SingleInstance::Ask::lock_failed:
      return without_lock(instance, base);
  }
  return refused(instance.error_text());
}

void bring_to_front(QWidget& window) {
  window.setWindowState((window.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  window.show();
  window.raise();
  QWidget* modal = QApplication::activeModalWidget();
  QWidget& front = modal && modal != &window ? *modal : window;
  front.raise();
  front.activateWindow();
  activate_as_requested_by_the_user(front);
}

}  // namespace orvalis
