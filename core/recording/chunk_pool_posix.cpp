/*
 * On Linux, names the calling thread and switches it to batch scheduling, ignoring both results;
 * elsewhere it does nothing.
 */
#include "core/recording/chunk_pool.h"

#ifdef __linux__
#include <pthread.h>
#include <sched.h>
#endif

namespace orvalis {

void set_up_pool_thread(const std::string& name) {
#ifdef __linux__
  pthread_setname_np(pthread_self(), name.c_str());
  sched_param batch{};
  pthread_setschedparam(pthread_self(), SCHED_BATCH, &batch);
#else
  (void)name;
#endif
}

}  // namespace orvalis
