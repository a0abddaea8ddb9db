#include "core/recording/chunk_pool.h"

#include <windows.h>

namespace orvalis {

// The name stays with the pool (Windows shows none of it to the doctor); the
// priority is an ordinary program's.
void set_up_pool_thread(const std::string&) { SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL); }

}  // namespace orvalis
