/*
 * Stores, reads and deletes the one-line validator file kept beside a partial download.
 * save_validator first deletes any old validator, then writes the strong ETag or else the
 * Last-Modified value, or nothing when both are unusable. read_validator returns the first line,
 * trimmed, or an empty string when the file is absent.
 */
#include "core/models/part_validator.h"

#include <fstream>

namespace orvalis {
namespace fs = std::filesystem;

fs::path validator_file(const fs::path& part_file) {
  fs::path v = part_file;
  v += ".validateur";
  return v;
}

std::string trim_header_value(std::string v) {
  while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' ' || v.back() == '\t')) v.pop_back();
  std::size_t b = 0;
  while (b < v.size() && (v[b] == ' ' || v[b] == '\t')) ++b;
  return v.substr(b);
}

std::string read_validator(const fs::path& part_file) {
  std::ifstream in(validator_file(part_file), std::ios::binary);
  std::string v;
  if (in) std::getline(in, v);
  return trim_header_value(v);
}

void save_validator(const fs::path& part_file, const std::string& etag, const std::string& last_modified) {
  // An ETag that starts with "W/" is weak; an empty or weak ETag falls back to last_modified.
  const bool strong_etag = !etag.empty() && etag.rfind("W/", 0) != 0;
  const std::string validator = strong_etag ? etag : last_modified;
  forget_validator(part_file);
  if (!validator.empty()) {
    std::ofstream out(validator_file(part_file), std::ios::binary | std::ios::trunc);
    out << validator << '\n';
  }
}

void forget_validator(const fs::path& part_file) {
  std::error_code ec;
  fs::remove(validator_file(part_file), ec);
}

}  // namespace orvalis
