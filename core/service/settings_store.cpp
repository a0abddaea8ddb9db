#include "core/service/settings_store.h"

#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "core/base/system_error_text.h"
#include "core/base/file_writer.h"
#include "core/base/paths.h"

namespace orvalis {
namespace {

// Serialises read-modify-write cycles of this process (the UI thread and a worker
// clearing an expired session may touch the file at the same time).
std::mutex g_settings_mutex;

nlohmann::ordered_json read_settings_unlocked(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return nlohmann::ordered_json::object();
  std::ifstream in(path, std::ios::binary);
  if (!in) return nlohmann::ordered_json::object();
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return nlohmann::ordered_json::object();
  auto parsed = nlohmann::ordered_json::parse(ss.str(), nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_object()) return nlohmann::ordered_json::object();
  return parsed;
}

}  // namespace

nlohmann::ordered_json read_settings(const std::filesystem::path& path) {
  std::lock_guard lock(g_settings_mutex);
  return read_settings_unlocked(path);
}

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

void write_setting(FileIo& io, const std::filesystem::path& path, const std::string& key,
                   const nlohmann::ordered_json& value) {
  std::lock_guard lock(g_settings_mutex);
  auto settings = read_settings_unlocked(path);
  settings[key] = value;  // ordered_json: replaced in place, or appended at the end
  write_file_atomically(io, path, settings_text(settings, text_line_end()));
}

void delete_settings_file(const std::filesystem::path& path) {
  std::lock_guard lock(g_settings_mutex);
  std::error_code ec;
  std::filesystem::remove(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    throw std::runtime_error("Impossible de supprimer le fichier " + path_utf8(path) + " : " +
                             system_error_fr(ec));
}

}  // namespace orvalis
