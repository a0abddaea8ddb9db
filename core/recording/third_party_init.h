#pragma once
// ALSA's plugins, which PortAudio loads when it starts and when it opens a device, keep
// the allocations of their library initialisers until exit. Under LeakSanitizer they
// would be reported as the program's leaks; allocations made in such a scope are not.
#if defined(__SANITIZE_ADDRESS__)
#define ORVALIS_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVALIS_LEAK_CHECKED 1
#endif
#endif

#ifdef ORVALIS_LEAK_CHECKED
#include <sanitizer/lsan_interface.h>
#endif

namespace orvalis {

// Empty outside the leak-checked builds, hence [[maybe_unused]] where it is declared.
class ThirdPartyInitScope {
#ifdef ORVALIS_LEAK_CHECKED
  __lsan::ScopedDisabler disabler_;
#endif
};

}  // namespace orvalis
