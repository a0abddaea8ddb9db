#pragma once
// Taking the speech model files from a folder (a USB stick, a network share) instead
// of the internet, for practices whose network blocks the model host. The file is
// copied into the same partial file a download would fill, and install_models then
// checks and converts it exactly as a downloaded one. Widget-free; worker thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>

#include "core/models/model_fetch.h"  // TransferProgress

namespace orvalis {

// Copies `source` into `part` (through `io`) from its first byte, reporting progress as a download
// does. Refuses a source that is missing, larger than `max_bytes`, or that would
// leave less than `reserve_after` free beside `part`. Throws DownloadCancelled when
// `stop` is requested (the doctor's cancel, the program's end), leaving no partial copy,
// and std::runtime_error with a French message for every other failure (a failed
// write removes the partial copy too).
void copy_to_part(FileIo& io, const std::filesystem::path& source, const std::filesystem::path& part,
                  std::uint64_t max_bytes, std::uint64_t reserve_after,
                  const std::function<void(const TransferProgress&)>& on_progress,
                  std::stop_token stop);

}  // namespace orvalis
