/*
 * Builds dated consultation and test folders, converts line ends for written text, reads text
 * files back as strict UTF-8 with LF breaks, and copies recordings into the WAV archive. Writing
 * goes through AtomicFile on the given FileIo, while reading opens files directly. Every error
 * surfaces as std::runtime_error whose message is the French action, the path and the reason.
 */
#include "core/base/folders.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "core/base/system_error_text.h"
#include "core/base/paths.h"
#include "core/base/text_util.h"

namespace orvalis {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& what, const fs::path& p, const std::string& why) {
  throw std::runtime_error(what + " " + path_utf8(p) + " : " + why);
}

}  // namespace

std::string folder_name_for(std::time_t when) {
  const std::tm tm = local_time(when);
  char buf[32];
  // The 32-byte buffer holds the fifteen characters of the format, e.g. "20250114_093012", with
  // room to spare.
  std::strftime(buf, sizeof buf, "%Y%m%d_%H%M%S", &tm);
  return buf;
}

fs::path make_dated_folder(const fs::path& parent, std::time_t when) {
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) fail("Impossible de créer le dossier", parent, system_error_fr(ec));
  const std::string base = folder_name_for(when);
  // k = 1 gives the bare name, then "_2" up to "_9999"; after 9999 names the loop gives up.
  for (int k = 1; k < 10000; ++k) {
    const fs::path p = parent / (k == 1 ? base : base + "_" + std::to_string(k));
    // create_directory is one mkdir: of two threads asking for the same name, only
    // one gets it, the other moves on to the next suffix.
    if (fs::create_directory(p, ec)) return p;
    // An error with the path absent is a real failure, such as missing rights or a full disk; an
    // error while the path exists counts as the name being taken.
    if (ec && !fs::exists(p)) fail("Impossible de créer le dossier", p, system_error_fr(ec));
    ec.clear();
  }
  fail("Impossible de créer le dossier", parent / base, "trop de dossiers dans la même seconde");
}

fs::path new_consultation_dir(const Storage& storage, std::time_t when) {
  return make_dated_folder(storage.consultations(), when);
}

fs::path new_test_dir(const Storage& storage, std::time_t when) { return make_dated_folder(storage.tests(), when); }

fs::path ConsultationFolders::make_new(std::time_t when) {
  fs::path p = new_consultation_dir(storage_, when);
  current_ = p;
  return p;
}

std::string with_line_ends(std::string_view text, std::string_view line_end) {
  std::string out;
  // The reserve allows one extra byte per 16 of text for the added CRs.
  out.reserve(text.size() + text.size() / 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only an LF with no CR before it is replaced: with "\r\n", "a\nb" becomes "a\r\nb" and
    // "a\r\nb" stays as it is.
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
      out += line_end;
    else
      out += text[i];
  }
  return out;
}

void _save(FileIo& io, const fs::path& path, std::string_view text) {
  write_file_atomically(io, path, with_line_ends(text, text_line_end()));
}

std::string read_text_file(const fs::path& path) {
  std::FILE* f = open_file(path, "rb");
  if (!f) fail("Impossible de lire le fichier", path, errno_text(errno));
  std::string bytes;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
  // ferror and errno are read before fclose, which could change errno.
  const bool read_failed = std::ferror(f) != 0;
  const int err = errno;
  std::fclose(f);
  if (read_failed) fail("Impossible de lire le fichier", path, errno_text(err));

  std::string_view v = bytes;
  if (v.starts_with("\xEF\xBB\xBF")) v.remove_prefix(3);
  if (!is_valid_utf8(v)) fail("Impossible de lire le fichier", path, "texte UTF-8 invalide");
  std::string out;
  out.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '\r') {
      out += '\n';
      // A CR followed by an LF is one break, so the LF is skipped: "a\r\nb\rc" becomes "a\nb\nc".
      if (i + 1 < v.size() && v[i + 1] == '\n') ++i;
    } else {
      out += v[i];
    }
  }
  return out;
}

fs::path archive_path_for(const Storage& storage, const fs::path& consultation_dir) {
  fs::path dir = consultation_dir;
  // With a trailing separator filename() is empty; parent_path drops only the separator.
  if (!dir.has_filename()) dir = dir.parent_path();  // "…/20250114_093012/"
  fs::path name = dir.filename();
  name += ".wav";
  return storage.wav_archive() / name;
}

void copy_file_keep_times(FileIo& io, const fs::path& src, const fs::path& dst) {
  const std::string what = "Copie impossible vers";
  // The source's times are taken before it is read: reading may move its access time.
  std::function<void(const fs::path&)> stamp;
  try {
    stamp = file_stamp_of(src);
  } catch (const std::exception& e) {
    fail(what, dst, e.what());
  }
  std::FILE* in = open_file(src, "rb");
  if (!in) fail(what, dst, errno_text(errno));
  struct CloseIn {
    std::FILE* f;
    // Closes the source on every way out, including the throws from out.write and fail.
    ~CloseIn() { std::fclose(f); }
  } close_in{in};

  // Copied under a temporary name and renamed: a copy cut short (disk full, device
  // error) never stands under the archive name, where it would pass for a whole one.
  AtomicFile out(io, dst, what);
  std::vector<char> buf(1 << 16);
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), in)) > 0) out.write(buf.data(), n);
  // An error without errno is reported as EIO; when fail throws, out's destructor removes the
  // temporary file.
  if (std::ferror(in)) fail(what, dst, errno_text(errno ? errno : EIO));

  // Times and permission bits go on the temporary file: the rename keeps them.
  out.commit(stamp);
}

fs::path copy_to_archive(const Storage& storage, const fs::path& src, std::string_view consultation_dir_name) {
  const fs::path dir = storage.wav_archive();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) fail("Impossible de créer le dossier", dir, system_error_fr(ec));
  // The name is read as UTF-8 through u8string, so accented names keep their characters on
  // Windows.
  fs::path dst = dir / fs::path(std::u8string(consultation_dir_name.begin(), consultation_dir_name.end()));
  dst += ".wav";
  copy_file_keep_times(storage.io(), src, dst);
  return dst;
}

}  // namespace orvalis
