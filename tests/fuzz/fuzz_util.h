#pragma once
// Helpers shared by the fuzz targets: a private scratch folder for the run, and a
// byte reader that splits one input into several fields.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvalis::fuzz {

// A folder of its own for this process, created on first use and removed at exit.
const std::filesystem::path& scratch_dir();

// Writes bytes to a file, replacing it (aborts when the scratch folder is unusable:
// that is a broken machine, not a finding).
void write_bytes(const std::filesystem::path& path, std::string_view bytes);

// Reads an input field by field: each field ends at the separator byte or at the end.
class Fields {
 public:
  Fields(const std::uint8_t* data, std::size_t size)
      : rest_(reinterpret_cast<const char*>(data), size) {}
  bool empty() const { return rest_.empty(); }
  std::string_view next(char separator = '\0') {
    const auto at = rest_.find(separator);
    std::string_view field = rest_.substr(0, at);
    rest_ = at == std::string_view::npos ? std::string_view{} : rest_.substr(at + 1);
    return field;
  }
  std::string_view rest() const { return rest_; }

 private:
  std::string_view rest_;
};

// A file name the system accepts, built from arbitrary bytes: no '/', no NUL,
// never "." or "..", at most 200 bytes; may be empty (the caller skips those).
std::string file_name_from(std::string_view bytes);

}  // namespace orvalis::fuzz
