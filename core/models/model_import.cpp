/*
 * Copies a model file from a local folder into the partial file that install_models later checks,
 * with the same refusals and progress reports as a download. copy_to_part first checks that the
 * source exists, how big it is and how much space is free beside the part, then streams the source
 * in CHUNK-sized reads through the FileIo writer. After the part is opened, every failure leaves
 * through fail_removing, which deletes the part before throwing. The reader is owned by a
 * unique_ptr with FileCloser, but the writer is opened and closed through `io`, so each exit path
 * must close it before removing the part.
 */
#include "core/models/model_import.h"

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/base/system_error_text.h"
#include "core/models/model_errors.h"

namespace orvalis {
namespace fs = std::filesystem;

namespace {

// One read and one write per 1 MiB; the buffer is allocated once per copy.
constexpr std::size_t CHUNK = 1 << 20;

// Deleter for the source handle; a null pointer is never passed to fclose.
struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};

// Removes the partial copy and throws `error` as its own type.
template <class Error>
[[noreturn]] void fail_removing(const fs::path& part, const Error& error) {
  // The error from remove is ignored so that the caller receives the original error; a part that
  // could not be deleted stays on disk.
  std::error_code ec;
  fs::remove(part, ec);
  // Throws a copy of the argument by its static type, so DownloadCancelled is still caught as
  // itself.
  throw error;
}

}  // namespace

void copy_to_part(FileIo& io, const fs::path& source, const fs::path& part, std::uint64_t max_bytes,
                  std::uint64_t reserve_after, const std::function<void(const TransferProgress&)>& on_progress,
                  std::stop_token stop) {
  std::error_code ec;
  if (!fs::is_regular_file(source, ec)) {
    throw std::runtime_error("Le fichier " + path_utf8(source.filename()) + " est absent du dossier " +
                             path_utf8(source.parent_path()) + ".");
  }
  const std::uint64_t total = fs::file_size(source, ec);
  if (ec) throw std::runtime_error("Impossible de lire " + path_utf8(source) + " : " + system_error_fr(ec) + ".");
  // This check happens before any byte is copied; the loop checks again because the file may grow
  // while it is being read.
  if (total > max_bytes) {
    throw std::runtime_error("Le fichier " + path_utf8(source) + " est plus gros que le modèle attendu (" +
                             format_megabytes(total) + ") : ce n'est pas le bon fichier.");
  }
  // fs::space needs a directory, and a bare file name has an empty parent, so the current
  // directory is used instead. If the space cannot be read (ec set), the check is skipped rather
  // than refusing the copy.
  const fs::path dir = part.parent_path().empty() ? fs::path(".") : part.parent_path();
  const auto space = fs::space(dir, ec);
  // Example: a 500 MB source with a 300 MB reserve_after needs 800 MB available.
  if (!ec && space.available < total + reserve_after) throw not_enough_space(dir, total + reserve_after, space.available);

  std::unique_ptr<std::FILE, FileCloser> in(open_file(source, "rb"));
  if (!in) throw std::runtime_error("Impossible d'ouvrir " + path_utf8(source) + " : " + system_error_fr(std::error_code(errno, std::generic_category())) + ".");
  std::FILE* out = io.open(part, "wb");
  if (!out) throw write_failure(part, errno);

  std::vector<char> buffer(CHUNK);
  std::uint64_t done = 0;
  for (;;) {
    // Stop is checked once per chunk, so a cancel takes effect after at most one CHUNK read and
    // write.
    if (stop.stop_requested()) {
      io.close(out);
      fail_removing(part, DownloadCancelled());
    }
    const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), in.get());
    // fread returns 0 both at end of file and on a read error; the ferror call after the loop
    // tells the two apart.
    if (n == 0) break;
    if (done + n > max_bytes) {
      io.close(out);
      fail_removing(part, std::runtime_error("Le fichier " + path_utf8(source) + " a grandi pendant la copie."));
    }
    if (io.write(out, buffer.data(), n) != n) {
      // errno may be zero when the writer fails without setting it; EIO is then used so that
      // write_failure always gets a non-zero code.
      const int err = errno ? errno : EIO;
      io.close(out);
      fail_removing(part, write_failure(part, err));
    }
    done += n;
    if (on_progress) on_progress(TransferProgress{done, total, 0});
  }
  // The read error is noted first, because flush and close must still run to release the part.
  const bool read_error = std::ferror(in.get()) != 0;
  int err = 0;
  if (!io.flush(out)) err = errno ? errno : EIO;
  // A close failure is kept only when the flush did not already record one, so the first error is
  // the one reported.
  if (!io.close(out) && err == 0) err = errno ? errno : EIO;
  // When both happen, the read error is reported rather than the write error.
  if (read_error) {
    fail_removing(part, std::runtime_error("Lecture interrompue du fichier " + path_utf8(source) +
                                           " : le support a peut-être été retiré."));
  }
  if (err != 0) fail_removing(part, write_failure(part, err));
}

}  // namespace orvalis
