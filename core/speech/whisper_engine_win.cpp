/*
 * Only lowers the calling thread's priority; the thread is not renamed here.
 */
#include "core/speech/whisper_engine.h"

#include <windows.h>

namespace orvalis {

void set_up_file_decode_thread() { SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_LOWEST); }

}  // namespace orvalis
