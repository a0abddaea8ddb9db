/*
 * Gives the fuzz targets one scratch folder per process and two file helpers. scratch_dir builds
 * the folder lazily through a function-local static, so the first call creates it under /dev/shm
 * or the temporary folder, and its destructor removes it and everything inside at normal exit.
 * write_bytes and file_name_from only touch the paths and bytes the caller passes.
 */
#include "fuzz_util.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include <unistd.h>

namespace orvalis::fuzz {
namespace {

struct Scratch {
  std::filesystem::path path;
  Scratch() {
    // Memory-backed when the system offers it: the code under test flushes its
    // files to disk, which would otherwise dominate each run.
    std::error_code ec;
    const std::filesystem::path shm = "/dev/shm";
    const std::filesystem::path root =
        std::filesystem::is_directory(shm, ec) && ::access(shm.c_str(), W_OK) == 0
            ? shm
            : std::filesystem::temp_directory_path();
    std::string tmpl = (root / "orvalis-fuzz-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) {
      std::perror("mkdtemp");
      std::abort();
    }
    path = tmpl;
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

}  // namespace

const std::filesystem::path& scratch_dir() {
  static Scratch scratch;
  return scratch.path;
}

void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::abort();
  }
}

std::string file_name_from(std::string_view bytes) {
  std::string name;
  for (char c : bytes.substr(0, 200))
    if (c != '/' && c != '\0') name += c;
  // "." and ".." name the folder itself and its parent, so an added underscore turns them into
  // ordinary names such as "._" and ".._".
  if (name == "." || name == "..") name += '_';
  return name;
}

}  // namespace orvalis::fuzz
