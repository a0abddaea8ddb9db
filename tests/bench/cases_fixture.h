#pragma once
// Fixture trees for the case-archive tests: a temporary base folder with files of
// chosen content and modification time.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "support/test_support.h"
#include "core/base/paths.h"
#include "support/failing_file_io.h"

namespace orvalis::test {

class CasesTree : public ::testing::Test {
 protected:
  const std::filesystem::path& base() const { return tmp_.path(); }
  // The tree as the parts under test see it; its writers go through disk().
  const Storage& storage() const { return storage_; }
  FileIoSlot& disk() { return disk_; }
  std::filesystem::path data() const { return tmp_.path() / "data"; }
  std::filesystem::path archive() const { return tmp_.path() / "enregistrements"; }

  // Writes `bytes` at base / rel (parents created); `age_s` seconds before a fixed
  // reference time becomes its modification time, so a smaller age is newer.
  std::filesystem::path put(const std::filesystem::path& rel, const std::string& bytes,
                            int age_s = 0) {
    const auto p = tmp_.path() / rel;
    std::filesystem::create_directories(p.parent_path());
    write_file_bytes(p, bytes);
    set_age(p, age_s);
    return p;
  }

  static void set_age(const std::filesystem::path& p, int age_s) {
    test::set_last_write_time(p, reference() - std::chrono::seconds(age_s));
  }

  static std::filesystem::file_time_type reference() {
    static const auto t = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
    return t;
  }

 private:
  TempDir tmp_;
  FileIoSlot disk_;
  Storage storage_{tmp_.path(), disk_};
};

}  // namespace orvalis::test
