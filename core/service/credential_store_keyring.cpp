#include "core/service/credential_store.h"

#include <chrono>
#include <future>
#include <string>

#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <qt6keychain/keychain.h>

#include "core/base/qt_text.h"
#include "core/async/queued_handover.h"

namespace orvalis {
namespace {

// How long a caller waits for the store. A store that asks the user to unlock it
// may take a while; one that never answers must not hold the program for ever.
constexpr auto STORE_WAIT = std::chrono::seconds(120);

// Only plain copies cross between threads: Qt's shared strings count their users in
// the keychain library, which the thread checkers of the test builds cannot see.
struct JobOutcome {
  QKeychain::Error error = QKeychain::NoError;
  std::string error_text;
  std::string text;
};

// The helper thread that runs every keychain job. Created on first use, stopped when
// the application object goes away (and created again for a later one).
std::mutex g_thread_mutex;
QThread* g_thread = nullptr;
QObject* g_context = nullptr;

void stop_helper_thread() {
  std::lock_guard lock(g_thread_mutex);
  if (!g_thread) return;
  g_thread->quit();
  g_thread->wait();
  delete g_context;
  delete g_thread;
  g_context = nullptr;
  g_thread = nullptr;
}

QObject* helper_context() {
  std::lock_guard lock(g_thread_mutex);
  if (!g_thread) {
    g_thread = new QThread;
    g_thread->setObjectName(QStringLiteral("keychain"));
    g_context = new QObject;
    g_context->moveToThread(g_thread);
    g_thread->start();
    qAddPostRoutine(&stop_helper_thread);
  }
  return g_context;
}

bool store_missing(QKeychain::Error e) {
  // No backend, or the backend failed as a whole (e.g. no Secret Service reachable).
  return e == QKeychain::NoBackendAvailable || e == QKeychain::OtherError ||
         e == QKeychain::NotImplemented;
}

// Runs one job on the helper thread and waits for its outcome. `make` builds the job
// (on the helper thread); `collect` reads the result from it once finished.
template <class Make, class Collect>
JobOutcome run_job(Make make, Collect collect) {
  if (!QCoreApplication::instance())
    throw CredentialStoreError("Trousseau système indisponible (application non initialisée).",
                               true);
  auto promise = std::make_shared<std::promise<JobOutcome>>();
  auto future = promise->get_future();
  QObject* ctx = helper_context();
  QMetaObject::invokeMethod(
      ctx,
      [make, collect, promise, handover = QueuedHandover{}] {
        handover.arrived();
        QKeychain::Job* job = make();
        job->setAutoDelete(false);
        job->setInsecureFallback(false);
        QObject::connect(job, &QKeychain::Job::finished, job,
                         [job, collect, promise](QKeychain::Job*) {
                           JobOutcome out;
                           out.error = job->error();
                           out.error_text = job->errorString().toStdString();
                           if (out.error == QKeychain::NoError) out.text = collect(job).toStdString();
                           promise->set_value(out);
                           job->deleteLater();
                         });
        job->start();
        handover.leaving();
      },
      Qt::QueuedConnection);
  if (future.wait_for(STORE_WAIT) != std::future_status::ready)
    throw CredentialStoreError("Le trousseau système ne répond pas.", false);
  return future.get();
}

std::string describe(const char* action, const JobOutcome& out) {
  return credential_store_failure(action, out.error_text);
}

}  // namespace

std::shared_ptr<CredentialStore> system_credential_store(std::string service, std::string account) {
  return std::make_shared<KeychainCredentialStore>(std::move(service), std::move(account));
}

KeychainCredentialStore::KeychainCredentialStore(std::string service, std::string account)
    : service_(std::move(service)), account_(std::move(account)) {}

std::optional<std::string> KeychainCredentialStore::read() {
  const JobOutcome out = run_job(
      [service = service_, key = account_]() -> QKeychain::Job* {
        auto* job = new QKeychain::ReadPasswordJob(qs(service));
        job->setKey(qs(key));
        return job;
      },
      [](QKeychain::Job* job) { return static_cast<QKeychain::ReadPasswordJob*>(job)->textData(); });
  if (out.error == QKeychain::EntryNotFound) return std::nullopt;
  if (out.error != QKeychain::NoError)
    throw CredentialStoreError(describe("lecture", out), store_missing(out.error));
  return out.text;
}

void KeychainCredentialStore::write(const std::string& secret) {
  const JobOutcome out = run_job(
      [service = service_, key = account_, data = secret]() -> QKeychain::Job* {
        auto* job = new QKeychain::WritePasswordJob(qs(service));
        job->setKey(qs(key));
        job->setTextData(qs(data));
        return job;
      },
      [](QKeychain::Job*) { return QString(); });
  if (out.error != QKeychain::NoError)
    throw CredentialStoreError(describe("enregistrement", out), store_missing(out.error));
}

void KeychainCredentialStore::remove() {
  const JobOutcome out = run_job(
      [service = service_, key = account_]() -> QKeychain::Job* {
        auto* job = new QKeychain::DeletePasswordJob(qs(service));
        job->setKey(qs(key));
        return job;
      },
      [](QKeychain::Job*) { return QString(); });
  if (out.error == QKeychain::NoError || out.error == QKeychain::EntryNotFound) return;
  throw CredentialStoreError(describe("suppression", out), store_missing(out.error));
}

}  // namespace orvalis
