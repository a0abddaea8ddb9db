// Copying a model file from a folder into the partial file the checks read: the whole
// file or nothing, with a download's limits (size, free space) and cancellation.
#include <gtest/gtest.h>

#include <stop_token>
#include <optional>
#include <string>
#include <vector>

#include "testing/model_fixtures.h"
#include "support/test_support.h"
#include "core/models/model_errors.h"
#include "core/models/model_import.h"

namespace orvalis {
namespace {

using test::read_file_bytes;
using test::TempDir;
namespace fs = std::filesystem;

// One row of the table sets up a source, a size limit, an optional failing disk and a cancel
// point, and its error field names the expected outcome.
struct CopyCase {
  const char* name;
  bool source_present;
  // This is the largest size the copy accepts; a source of exactly this size is still copied.
  std::uint64_t max_bytes;
  std::optional<std::size_t> disk_budget;  // a disk that fills after this many bytes
  bool cancel_after_first_chunk;
  const char* error;  // nullptr: copied; "": cancelled; else a part of the message
};

TEST(ModelImport, CopiesTheWholeFileOrLeavesNoPart) {
  const std::string body = test::random_bytes(3'500'000, 11);  // several chunks
  // The limit is inclusive: 3,500,000 bytes pass with a cap of 3,500,000 and are refused with a
  // cap of 3,499,999.
  const std::vector<CopyCase> cases = {
      {"copied", true, 4'000'000, std::nullopt, false, nullptr},
      {"exactly the largest size", true, 3'500'000, std::nullopt, false, nullptr},
      {"missing source", false, 4'000'000, std::nullopt, false, "ggml-small.bin est absent du dossier"},
      {"larger than the model", true, 3'499'999, std::nullopt, false, "est plus gros que le modèle attendu"},
      {"disk full part-way", true, 4'000'000, std::size_t{1'500'000}, false, "Espace disque insuffisant"},
      {"cancelled", true, 4'000'000, std::nullopt, true, ""},
  };
  for (const CopyCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir stick, models;
    const fs::path source = stick.path() / "ggml-small.bin";
    const fs::path part = models.path() / "ggml-small.bin.part";
    if (c.source_present) test::write_file_bytes(source, body);
    std::stop_source cancel;
    std::vector<TransferProgress> seen;
    const auto on_progress = [&](const TransferProgress& p) {
      seen.push_back(p);
      // Asking for a stop from inside the first progress call checks that a stop requested in the
      // middle of the copy aborts it.
      if (c.cancel_after_first_chunk) cancel.request_stop();
    };
    std::optional<test::DiskFullAfter> full;
    if (c.disk_budget) full.emplace(*c.disk_budget);
    std::optional<std::string> error;
    bool cancelled = false;
    try {
      // The cast gives both branches of the conditional the same FileIo reference type.
      copy_to_part(full ? static_cast<FileIo&>(*full) : system_file_io(), source, part, c.max_bytes, 0, on_progress, cancel.get_token());
    } catch (const DownloadCancelled&) {
      cancelled = true;
    } catch (const std::runtime_error& e) {
      error = e.what();
    }
    // Resetting here ends the simulated disk before the files are read back.
    full.reset();

    // On success the part holds the whole body, and the last progress report has done and total
    // both equal to the body size. Every failure and every cancellation must leave no part file.
    if (!c.error) {
      ASSERT_FALSE(error) << *error;
      EXPECT_FALSE(cancelled);
      EXPECT_EQ(read_file_bytes(part), body);
      ASSERT_FALSE(seen.empty());
      EXPECT_EQ(seen.back().done, body.size());
      EXPECT_EQ(seen.back().total, body.size());
    } else if (*c.error == '\0') {
      EXPECT_TRUE(cancelled);
      EXPECT_FALSE(error);
      EXPECT_FALSE(fs::exists(part));
    } else {
      ASSERT_TRUE(error);
      EXPECT_NE(error->find(c.error), std::string::npos) << *error;
      EXPECT_FALSE(fs::exists(part));
    }
    if (c.source_present) {
      EXPECT_EQ(read_file_bytes(source), body);  // the stick keeps its file
    }
  }
}

}  // namespace
}  // namespace orvalis
