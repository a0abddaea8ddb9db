/*
 * Keeps the program's settings as one JSON object in a file, keyed by setting name. Reading gives
 * an empty object on any trouble (a missing file, a read error, invalid JSON, a top-level value
 * that is not an object). Writing one setting reads the whole file under a mutex shared by the
 * whole process, changes that key and replaces the file through a temporary one renamed over it.
 * Write and delete failures throw std::runtime_error with French text.
 */
#include "client_auth/settings_store.h"

#include "transcript_claude_vps/cases/error_text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace orvalis {
namespace {

// Serialises read-modify-write cycles of this process (the UI thread and a worker
// clearing an expired session may touch the file at the same time).
std::mutex g_settings_mutex;

// u8string() gives char8_t text in C++20; copying it byte by byte into std::string keeps the UTF-8
// for the French error messages.
std::string path_text(const std::filesystem::path& p) {
  const auto u8 = p.u8string();
  return std::string(u8.begin(), u8.end());
}

// Callers must hold g_settings_mutex. Because every failure gives an empty object, a later
// write_setting over an unreadable file starts from nothing and keeps only the key it writes.
nlohmann::ordered_json read_settings_unlocked(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return nlohmann::ordered_json::object();
  std::ifstream in(path, std::ios::binary);
  if (!in) return nlohmann::ordered_json::object();
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return nlohmann::ordered_json::object();
  // With exceptions off, invalid JSON comes back as a discarded value instead of throwing.
  auto parsed = nlohmann::ordered_json::parse(ss.str(), nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_object()) return nlohmann::ordered_json::object();
  return parsed;
}

}  // namespace

nlohmann::ordered_json read_settings(const std::filesystem::path& path) {
  std::lock_guard lock(g_settings_mutex);
  return read_settings_unlocked(path);
}

// Reads the whole file for each key; nothing when the key is absent, which includes a missing
// file.
std::optional<nlohmann::ordered_json> read_setting(const std::filesystem::path& path,
                                                   const std::string& key) {
  const auto settings = read_settings(path);
  const auto it = settings.find(key);
  if (it == settings.end()) return std::nullopt;
  return *it;
}

std::string settings_text(const nlohmann::ordered_json& object, const char* line_end) {
  // Raw line breaks in the dump are structural only: line breaks inside strings are
  // escaped, so the platform line end can be substituted safely.
  std::string text =
      object.dump(2, ' ', /*ensure_ascii=*/true, nlohmann::ordered_json::error_handler_t::replace);
  if (std::strcmp(line_end, "\n") == 0) return text;
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n')
      out += line_end;
    else
      out += c;
  }
  return out;
}

// The file at `path` is replaced only by the final rename, after every byte has been written,
// flushed and handed to the disk. Each failure removes the temporary file and throws, naming the
// step: création, écriture or remplacement.
void write_file_atomically(const std::filesystem::path& path, const std::string& bytes) {
  std::random_device rd;
  auto tmp = path;
  // The temporary name is path + ".tmp-" + a number below 1000000.
  tmp += ".tmp-" + std::to_string(rd() % 1000000u);
  const auto fail = [&](const std::string& what, int err) {
    std::error_code ignored;
    std::filesystem::remove(tmp, ignored);
    throw std::runtime_error("Impossible d'écrire le fichier " + path_text(path) + " (" + what +
                             ") : " + std::generic_category().message(err));
  };
#ifdef _WIN32
  FILE* f = _wfopen(tmp.c_str(), L"wb");
#else
  FILE* f = std::fopen(tmp.c_str(), "wb");
#endif
  if (!f) fail("création", errno);
  // An empty string skips fwrite and still produces an empty file.
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
    const int err = errno;
    std::fclose(f);
    fail("écriture", err);
  }
  if (std::fflush(f) != 0) {
    const int err = errno;
    std::fclose(f);
    fail("écriture", err);
  }
#ifdef _WIN32
  _commit(_fileno(f));
#else
  ::fsync(fileno(f));
#endif
  if (std::fclose(f) != 0) fail("écriture", errno);
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  if (ec) fail("remplacement", ec.value());
}

void write_setting(const std::filesystem::path& path, const std::string& key,
                   const nlohmann::ordered_json& value) {
  std::lock_guard lock(g_settings_mutex);
  auto settings = read_settings_unlocked(path);
  settings[key] = value;  // ordered_json: replaced in place, or appended at the end
  write_file_atomically(path, settings_text(settings, SETTINGS_LINE_END));
}

// A file that is already gone counts as success.
void delete_settings_file(const std::filesystem::path& path) {
  std::lock_guard lock(g_settings_mutex);
  std::error_code ec;
  std::filesystem::remove(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    throw std::runtime_error("Impossible de supprimer le fichier " + path_text(path) + " : " +
                             system_error_fr(ec));
}

}  // namespace orvalis
