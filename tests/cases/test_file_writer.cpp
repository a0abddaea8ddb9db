// The one writer of the doctor's files: whatever fails part-way (a write cut short
// by a full disk, a flush or a close that fails), nothing half-written stands under
// the final name, no temporary file is left behind, and the error names the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/failing_file_io.h"
#include "support/test_support.h"
#include "core/base/file_writer.h"
#include "core/base/folders.h"
#include "core/base/paths.h"

namespace fs = std::filesystem;
using namespace orvalis;
using orvalis::test::error_of;
using orvalis::test::FailingFileIo;
using orvalis::test::read_file_bytes;
using orvalis::test::TempDir;
using orvalis::test::WriteFault;
using orvalis::test::write_file_bytes;

namespace {

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A text much longer than the stdio buffer, so that a cut write is really part-way.
std::string big_text() {
  std::string s;
  for (int i = 0; s.size() < 200'000; ++i) s += "Ligne " + std::to_string(i) + " : genou droit, élément é.\n";
  return s;
}

struct FaultCase {
  const char* name;
  WriteFault fault;
  std::size_t after;  // bytes that reach the file before a short write
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

const FaultCase FAULTS[] = {
    {"NothingWritten", WriteFault::short_write, 0},
    {"ShortWriteInsideTheBuffer", WriteFault::short_write, 100},
    {"ShortWriteAfterManyBuffers", WriteFault::short_write, 150'000},
    {"FlushFails", WriteFault::flush, 0},
    {"CloseFails", WriteFault::close, 0},
};

class WriterFaults : public ::testing::TestWithParam<FaultCase> {
 protected:
  TempDir tmp;
};

// Each writer of a file, over a target that already holds an older whole version.
TEST_P(WriterFaults, TargetKeepsItsOldContentAndNoTemporaryFileStays) {
  const FaultCase& c = GetParam();
  const std::string text = big_text();
  struct Writer {
    const char* what;
    std::function<void(FileIo&, const fs::path&)> write;
    const char* prefix;
    std::string written;  // what the file holds when nothing fails
  };
  const fs::path src = tmp.path() / "source.wav";
  write_file_bytes(src, text);
  const Writer writers[] = {
      {"AtomicFile", [&](FileIo& io, const fs::path& p) { write_file_atomically(io, p, text); },
       "Impossible d'écrire le fichier ", text},
      // A text file of the doctor's: the system's line ends (CR LF on Windows).
      {"_save", [&](FileIo& io, const fs::path& p) { _save(io, p, text); }, "Impossible d'écrire le fichier ",
       with_line_ends(text, orvalis::test::platform_line_end())},
      {"copy_file_keep_times", [&](FileIo& io, const fs::path& p) { copy_file_keep_times(io, src, p); },
       "Copie impossible vers ", text},
  };
  for (const auto& w : writers) {
    SCOPED_TRACE(w.what);
    const fs::path dir = tmp.path() / w.what;
    fs::create_directories(dir);
    const fs::path target = dir / "cible.txt";
    write_file_bytes(target, "ancienne version entière");
    std::string msg;
    {
      FailingFileIo io("cible.txt", c.fault, c.after);
      msg = error_of([&] { w.write(io, target); });
      EXPECT_EQ(io.failures(), 1);
      EXPECT_EQ(io.open_files(), 0u);
    }
    EXPECT_EQ(msg.rfind(w.prefix + target.string() + " : ", 0), 0u) << msg;
    EXPECT_GT(msg.size(), std::string(w.prefix).size() + target.string().size() + 3) << "no reason given";
    EXPECT_EQ(read_file_bytes(target), "ancienne version entière");
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"cible.txt"});

    // The same file when nothing fails: replaced whole.
    w.write(system_file_io(), target);
    EXPECT_EQ(read_file_bytes(target), w.written);
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"cible.txt"});
  }
}

// No older version: after a failure there is no file at all under the final name.
TEST_P(WriterFaults, NewFileIsAbsentAfterAFailure) {
  const FaultCase& c = GetParam();
  const fs::path target = tmp.path() / "nouveau.txt";
  FailingFileIo io("nouveau.txt", c.fault, c.after);
  EXPECT_NE(error_of([&] { _save(io, target, big_text()); }), "no error");
  EXPECT_TRUE(fs::is_empty(tmp.path())) << names_in(tmp.path()).front();
}

INSTANTIATE_TEST_SUITE_P(Faults, WriterFaults, ::testing::ValuesIn(FAULTS),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(FileWriter, OnlyTheNamedFileFailsAndOthersAreWrittenWhole) {
  TempDir tmp;
  FailingFileIo io("b.txt", WriteFault::short_write, 3);
  _save(io, tmp.path() / "a.txt", "premier");
  EXPECT_THROW(_save(io, tmp.path() / "b.txt", "deuxième"), std::runtime_error);
  _save(io, tmp.path() / "c.txt", "troisième");
  // The fault strikes once: the next attempt at the same name goes through.
  _save(io, tmp.path() / "b.txt", "deuxième");
  EXPECT_EQ(read_file_bytes(tmp.path() / "a.txt"), "premier");
  EXPECT_EQ(read_file_bytes(tmp.path() / "b.txt"), "deuxième");
  EXPECT_EQ(read_file_bytes(tmp.path() / "c.txt"), "troisième");
  EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
}

TEST(FileWriter, CopyFailingPartWayKeepsTheOldCopyWithItsTimes) {
  TempDir tmp;
  const fs::path src = tmp.path() / "audio.wav";
  const fs::path dst = tmp.path() / "archive.wav";
  write_file_bytes(src, std::string(300'000, 's'));
  write_file_bytes(dst, "ancienne copie");
  const auto before = fs::last_write_time(dst);  // to the nanosecond (100 ns on Windows)
  {
    FailingFileIo io("archive.wav", WriteFault::short_write, 200'000);
    EXPECT_NE(error_of([&] { copy_file_keep_times(io, src, dst); }), "no error");
  }
  EXPECT_EQ(read_file_bytes(dst), "ancienne copie");
  EXPECT_EQ(fs::last_write_time(dst), before);
  EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"archive.wav", "audio.wav"}));
}

TEST(FileWriter, OpensAndWritesUnderFolderNamesOutsideAscii) {
  TempDir tmp;
  const fs::path dir = tmp.path() / fs::path(u8"Dr Hélène Tournemire — données");
  fs::create_directories(dir);
  const fs::path file = dir / fs::path(u8"transcription_é.txt");
  _save(system_file_io(), file, "texte");
  std::FILE* f = open_file(file, "rb");
  ASSERT_NE(f, nullptr);
  char buf[16] = {};
  EXPECT_EQ(std::fread(buf, 1, sizeof buf, f), 5u);
  std::fclose(f);
  EXPECT_EQ(std::string(buf), "texte");
  EXPECT_NE(path_utf8(file).find("Hélène"), std::string::npos);
}

}  // namespace
