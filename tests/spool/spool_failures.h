#pragma once
// The ways a recording's spool (its recovery copy) can fail to be written, as the
// system at hand can make them: each arranges the fault before the recording and
// gives back what undoes it once the recording is over. Test thread only.
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace orvalis::test {

struct SpoolFailure {
  std::string name;
  // Makes writing `spool` fail; the returned call (may be empty) undoes it.
  std::function<std::function<void()>(const std::filesystem::path& spool)> arrange;
  bool needs_unprivileged = false;  // permission bits do not stop root
};

// Its name in GoogleTest's messages.
inline void PrintTo(const SpoolFailure& f, std::ostream* os) { *os << f.name; }

// spool_failures_posix.cpp, spool_failures_win.cpp.
std::vector<SpoolFailure> spool_failures();

}  // namespace orvalis::test
