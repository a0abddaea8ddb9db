// The doctor's files on POSIX systems: permission bits and access times, which
// Windows does not have (there the access lists are tested in tests/windows).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fcntl.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "core/base/folders.h"
#include "core/base/paths.h"
#include "core/base/private_files.h"

namespace fs = std::filesystem;
using namespace orvalis;
using orvalis::test::read_file_bytes;
using orvalis::test::TempDir;
using orvalis::test::write_file_bytes;

namespace {

class PosixFolders : public ::testing::Test {
 protected:
  TempDir tmp;
  Storage storage{tmp.path() / "Orvalis"};
};

}  // namespace

TEST_F(PosixFolders, ArchiveCopyKeepsBytesTimesAndPermissionBits) {
  const fs::path folder = storage.data() / "consultations" / "20250114_093012";
  fs::create_directories(folder);
  const fs::path src = folder / "audio.wav";
  std::string bytes = "RIFF";
  for (int i = 0; i < 70000; ++i) bytes += static_cast<char>(i * 7);
  write_file_bytes(src, bytes);
  const struct timespec times[2] = {{1600000000, 123456789}, {1700000000, 987654321}};
  ASSERT_EQ(::utimensat(AT_FDCWD, src.c_str(), times, 0), 0);
  ASSERT_EQ(::chmod(src.c_str(), 0640), 0);

  ASSERT_FALSE(fs::exists(storage.wav_archive()));
  const fs::path dst = copy_to_archive(storage, src, folder.filename().string());
  EXPECT_EQ(dst, archive_path_for(storage, folder));
  struct stat st {};  // before reading the copy, which may move its access time
  ASSERT_EQ(::stat(dst.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1700000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 987654321);
  EXPECT_EQ(st.st_atim.tv_sec, 1600000000);
  EXPECT_EQ(st.st_atim.tv_nsec, 123456789);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(read_file_bytes(dst), bytes);
}

// ---- Private files ----

namespace {

constexpr fs::perms GROUP_OTHERS = fs::perms::group_all | fs::perms::others_all;

// The entries under `base` (and base itself) granting any right to group or others.
std::vector<std::string> shared_entries(const fs::path& base) {
  std::vector<std::string> out;
  if ((fs::symlink_status(base).permissions() & GROUP_OTHERS) != fs::perms::none) out.push_back(".");
  for (const auto& e : fs::recursive_directory_iterator(base))
    if (!e.is_symlink() && (e.symlink_status().permissions() & GROUP_OTHERS) != fs::perms::none)
      out.push_back(fs::relative(e.path(), base).string());
  return out;
}

}  // namespace

// What an earlier version left (folders 0755, files 0644, one file writable by all)
// is tightened at start; a link is not followed out of the base folder.
TEST(PrivateFiles, BaseFolderAndEverythingAlreadyInItBecomeTheUsersAlone) {
  orvalis::test::TempDir tmp;
  const fs::path base = tmp.path() / "Orvalis";
  const fs::path outside = tmp.path() / "ailleurs.txt";
  const mode_t before = ::umask(022);
  fs::create_directories(base / "data" / "consultations" / "20250114_093012");
  fs::create_directories(base / "enregistrements");
  orvalis::test::write_file_bytes(base / "data" / "consultations" / "20250114_093012" / "audio.wav", "RIFF");
  orvalis::test::write_file_bytes(base / "enregistrements" / "20250114_093012.wav", "RIFF");
  orvalis::test::write_file_bytes(base / "config.json", "{}");
  fs::permissions(base / "config.json", fs::perms::all);
  orvalis::test::write_file_bytes(outside, "pas au programme");
  fs::create_symlink(outside, base / "lien.txt");
  ASSERT_FALSE(shared_entries(base).empty());

  EXPECT_EQ(make_base_dir_private(base), 7u);  // data, consultations, the folder, 2 WAVs, config, enregistrements
  EXPECT_TRUE(shared_entries(base).empty()) << shared_entries(base).front();
  EXPECT_EQ(fs::status(base).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(base / "config.json").permissions() & fs::perms::all, fs::perms::owner_all)
      << "the owner's own rights are kept";
  EXPECT_EQ(fs::status(outside).permissions() & fs::perms::others_read, fs::perms::others_read)
      << "the link's target outside the base folder is left alone";
  EXPECT_EQ(make_base_dir_private(base), 0u) << "nothing left to tighten";

  // A missing base folder is created private.
  EXPECT_EQ(make_base_dir_private(tmp.path() / "Nouveau"), 0u);
  EXPECT_EQ(fs::status(tmp.path() / "Nouveau").permissions() & fs::perms::all, fs::perms::owner_all);
  ::umask(before);
}

TEST(PrivateFiles, NewFilesAndFoldersGrantNothingToOthers) {
  orvalis::test::TempDir tmp;
  const mode_t before = ::umask(022);
  make_new_files_private();
  fs::create_directories(tmp.path() / "a" / "b");
  orvalis::test::write_file_bytes(tmp.path() / "a" / "b" / "f.txt", "x");
  const mode_t now = ::umask(before);
  EXPECT_EQ(now, 077);
  EXPECT_EQ(fs::status(tmp.path() / "a").permissions() & GROUP_OTHERS, fs::perms::none);
  EXPECT_EQ(fs::status(tmp.path() / "a" / "b" / "f.txt").permissions() & GROUP_OTHERS, fs::perms::none);
}
