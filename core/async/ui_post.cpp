#include "core/async/ui_post.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <atomic>

#include "core/async/queued_handover.h"

namespace orvalis {
namespace {

// The dispatcher lives on the UI thread and is never deleted, so a thread that
// posts late (while the process winds down) never touches a dead object.
std::atomic<QObject*> g_dispatcher{nullptr};
// Bumped at each install; a callable posted for an earlier owner is dropped.
std::atomic<unsigned> g_generation{0};
std::atomic<bool> g_open{false};

}  // namespace

void ui_post_install(QObject* owner) {
  if (!g_dispatcher.load()) {
    auto* d = new QObject();
    d->moveToThread(QCoreApplication::instance() ? QCoreApplication::instance()->thread()
                                                 : d->thread());
    g_dispatcher.store(d);
  }
  const unsigned gen = ++g_generation;
  g_open.store(true);
  QObject::connect(owner, &QObject::destroyed, g_dispatcher.load(), [gen] {
    if (g_generation.load() == gen) g_open.store(false);
  });
}

bool ui_post_closed() { return !g_open.load(); }

void post_to_ui(std::function<void()> fn) {
  QObject* d = g_dispatcher.load();
  if (!d || !g_open.load()) return;
  const unsigned gen = g_generation.load();
  QMetaObject::invokeMethod(
      d,
      [fn = std::move(fn), gen, handover = QueuedHandover{}] {
        handover.arrived();
        if (g_open.load() && g_generation.load() == gen) fn();
        handover.leaving();
      },
      Qt::QueuedConnection);
}

}  // namespace orvalis
