/*
 * Lists the WAV recordings of one folder, newest first, and formats sizes and progress previews
 * for display. It also copies each consultation's audio file into the archive folder.
 * list_wav_folder keeps non-folder .wav entries whose size and time could be read.
 * migrate_audio_to_archive creates the archive folder and finds the audio files below the data
 * directory. It copies each one to its archive name unless something already stands there,
 * collecting per-file errors instead of stopping.
 */
#include "core/consultations/wav_archive.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <system_error>

#include "core/base/system_error_text.h"
#include "core/base/file_names.h"
#include "core/consultations/file_search.h"
#include "core/base/folders.h"
#include "core/base/paths.h"
#include "core/base/text_util.h"

namespace fs = std::filesystem;

namespace orvalis {
namespace {

// The first `n` characters of a UTF-8 text; never cuts a character in two.
std::string utf8_prefix(const std::string& text, std::size_t n) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only lead bytes are counted, and reaching the lead byte of character n returns everything
    // before it. Example: n = 2 on "été" (5 bytes) returns its first 3 bytes, "ét".
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (seen == n) return text.substr(0, i);
      ++seen;
    }
  }
  return text;
}

bool has_wav_extension(const fs::path& name) {
  const std::string n = path_utf8(name);
  if (n.size() < 4) return false;
  std::string ext = n.substr(n.size() - 4);
  // Only ASCII A to Z are lowered, and only where file names ignore case. So "X.WAV" is matched on
  // such systems and not elsewhere.
  if (file_names_ignore_case())
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return ext == ".wav";
}

}  // namespace

std::optional<std::vector<WavFile>> list_wav_folder(const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return std::nullopt;
  struct Row {
    WavFile file;
    fs::file_time_type mtime;
  };
  std::vector<Row> rows;
  fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  // nullopt is returned only for a non-folder. A listing that fails to open, or breaks off,
  // returns what was gathered so far, possibly nothing.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path p = it->path();
    if (!has_wav_extension(p.filename())) continue;
    std::error_code e1, e2, e3;
    if (fs::is_directory(p, e1)) continue;  // a folder named "x.wav" is no recording
    const auto size = fs::file_size(p, e2);
    const auto mtime = fs::last_write_time(p, e3);
    if (e1 || e2 || e3) continue;  // vanished (or unreadable) since the listing
    rows.push_back({{path_utf8(p.filename()), p, size}, mtime});
  }
  std::stable_sort(rows.begin(), rows.end(),
                   [](const Row& a, const Row& b) { return a.mtime > b.mtime; });
  std::vector<WavFile> out;
  out.reserve(rows.size());
  for (auto& r : rows) out.push_back(std::move(r.file));
  return out;
}

std::string format_size_mo(std::uintmax_t bytes) {
  char buf[64];
  const double mo = static_cast<double>(bytes) / 1048576.0;
  // Fixed notation with one decimal, for example 1572864 bytes gives 1.5. to_chars ignores the
  // locale, so the separator is always a dot.
  const auto res = std::to_chars(buf, buf + sizeof buf, mo, std::chars_format::fixed, 1);
  return std::string(buf, res.ptr);
}

std::string wav_row(const WavFile& f) {
  return "  " + f.name + "  (" + format_size_mo(f.size) + " Mo)";
}

std::string progress_preview(const std::string& text) {
  constexpr std::size_t kMax = 60;
  // Example: a 61-character text keeps its first 60 characters plus an ellipsis. At 60 characters
  // or fewer, the text is returned whole.
  if (utf8_length(text) <= kMax) return text;
  return utf8_prefix(text, kMax) + "…";
}

MigrationResult migrate_audio_to_archive(const Storage& storage) {
  const fs::path archive_dir = storage.wav_archive();
  std::error_code ec;
  fs::create_directories(archive_dir, ec);
  std::error_code dir_ec;
  // An error from creation gives the system's French reason. Without one, a path that is still not
  // a folder gets the fixed text.
  if (ec || !fs::is_directory(archive_dir, dir_ec)) {
    throw std::runtime_error("Impossible de créer le dossier d'archive " + path_utf8(archive_dir) +
                             " : " + (ec ? system_error_fr(ec) : std::string("ce n'est pas un dossier")));
  }
  MigrationResult result;
  const std::vector<fs::path> sources = find_files_named(storage.data(), AUDIO_FILE);
  // found_any tells a data tree without audio apart from one whose files were all skipped.
  result.found_any = !sources.empty();
  for (const fs::path& src : sources) {
    const fs::path target = archive_path_for(storage, src.parent_path());
    std::error_code st_ec;
    // symlink_status also sees a dangling link, so any entry at the target counts as already
    // archived and is skipped.
    if (fs::exists(fs::symlink_status(target, st_ec))) {
      ++result.skipped;
      continue;
    }
    try {
      copy_file_keep_times(storage.io(), src, target);
      ++result.copied;
    } catch (const std::exception& e) {
      // The copy cleans up after itself: nothing stands under the target's name.
      result.errors.push_back({path_utf8(src.filename()), e.what()});
    }
  }
  return result;
}

}  // namespace orvalis
