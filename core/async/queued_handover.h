#pragma once
// What a callable queued to another thread through Qt's event queue carries so that
// ThreadSanitizer sees the hand-over. Qt's event queue is guarded by Qt's own
// futex-based locks, which ThreadSanitizer cannot see: without help it takes
// everything the posting thread wrote, the callable included, as racing with the
// thread that runs it. Under ThreadSanitizer the hand-over is declared explicitly;
// elsewhere this is empty. Any thread; never throws.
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

// Captured last by the queued callable: each copy or move made while Qt stores the
// callable releases (after the captures before it are written), and running it
// acquires, so the receiving thread sees everything the poster did before. Qt may
// free the callable on the posting thread once it has run: running it ends with a
// release and its destruction begins with an acquire.
struct QueuedHandover {
#ifdef ORVALIS_TSAN
  static inline char sync;
  QueuedHandover() { __tsan_release(&sync); }
  QueuedHandover(const QueuedHandover&) { __tsan_release(&sync); }
  QueuedHandover(QueuedHandover&&) noexcept { __tsan_release(&sync); }
  ~QueuedHandover() { __tsan_acquire(&sync); }
  void arrived() const { __tsan_acquire(&sync); }
  void leaving() const { __tsan_release(&sync); }
#else
  void arrived() const {}
  void leaving() const {}
#endif
};

}  // namespace orvalis
