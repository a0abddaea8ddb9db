#include "transcript_claude_vps/shell/ui_post.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <atomic>

// Qt's event queue is guarded by Qt's own futex-based locks, which ThreadSanitizer
// cannot see: without help it takes everything the posting thread wrote, the
// callable included, as racing with the UI thread that runs it. Under
// ThreadSanitizer the hand-over is declared explicitly; elsewhere this is empty.
#if defined(__SANITIZE_THREAD__)
#define ORVALIS_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ORVALIS_TSAN 1
#endif
#endif
#ifdef ORVALIS_TSAN
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace orvalis {
namespace {

// Captured last by the posted callable: each copy or move made while Qt stores the
// callable releases (after the captures before it are written), and running it
// acquires, so the UI thread sees everything the poster did before. Qt may free
// the callable on the posting thread once it has run: running it ends with a
// release and its destruction begins with an acquire.
struct Handover {
#ifdef ORVALIS_TSAN
  static inline char sync;
  Handover() { __tsan_release(&sync); }
  Handover(const Handover&) { __tsan_release(&sync); }
  Handover(Handover&&) noexcept { __tsan_release(&sync); }
  ~Handover() { __tsan_acquire(&sync); }
  void arrived() const { __tsan_acquire(&sync); }
  void leaving() const { __tsan_release(&sync); }
#else
  void arrived() const {}
  void leaving() const {}
#endif
};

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
      [fn = std::move(fn), gen, handover = Handover{}] {
        handover.arrived();
        if (g_open.load() && g_generation.load() == gen) fn();
        handover.leaving();
      },
      Qt::QueuedConnection);
}

}  // namespace orvalis
