#pragma once
// Failures of the model download and installation, each with a French message meant
// to be shown to the doctor unchanged.
#include <filesystem>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "core/base/file_writer.h"  // path_utf8, open_file, file_io

namespace orvalis {

// The doctor cancelled: not an error to report in red, the partial file is kept.
class DownloadCancelled : public std::runtime_error {
 public:
  DownloadCancelled();
};

// A failed write to `file` with the C errno `err`: a full disk (or quota) gets its own
// message, anything else names the file and the system's reason.
std::runtime_error write_failure(const std::filesystem::path& file, int err);

// The message shown when the free space before a download is too small.
std::runtime_error not_enough_space(const std::filesystem::path& dir, std::uintmax_t needed,
                                    std::uintmax_t available);

// "123,4 Mo" style size for messages and progress (decimal megabytes, French comma).
std::string format_megabytes(std::uint64_t bytes);

}  // namespace orvalis
