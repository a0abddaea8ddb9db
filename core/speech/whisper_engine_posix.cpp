/*
 * Names the calling thread, then drops it to the idle scheduling class, or to nice 19 where that
 * fails.
 */
#include "core/speech/whisper_engine.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

namespace orvalis {

void set_up_file_decode_thread() {
  pthread_setname_np(pthread_self(), "whisper_file");
#if defined(SCHED_IDLE)
  sched_param sp{};
  // SCHED_IDLE accepts only priority 0.
  sp.sched_priority = 0;
  if (pthread_setschedparam(pthread_self(), SCHED_IDLE, &sp) != 0) setpriority(PRIO_PROCESS, 0, 19);
#else
  setpriority(PRIO_PROCESS, 0, 19);
#endif
}

}  // namespace orvalis
