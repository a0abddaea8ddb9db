#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace orvalis::test {

// A fresh temporary folder, removed with its content when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::string read_file_bytes(const std::filesystem::path& p);
void write_file_bytes(const std::filesystem::path& p, const std::string& bytes);

// Sets an environment variable for the scope (unset when `value` is empty) and
// puts the earlier value back. A change of TZ also takes effect for the C library's
// local time.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void apply(const std::optional<std::string>& value);
  std::string name_;
  std::optional<std::string> before_;
};

}  // namespace orvalis::test
