// The listings of the test bench and of the WAV tab over folders with odd names and
// odd content: names of any bytes (not UTF-8, control characters, spaces, emoji,
// ".wav" in any case), type files and transcripts that are not UTF-8, and the text
// helpers they use. Input: entries separated by NUL bytes, each
// "<kind><name>\x01<content>", kind modulo 4 being a consultation folder, a test
// folder, an archive file or an archive folder. Listing must never fail and must
// show every transcript and every recording.
#include <cstdlib>
#include <set>
#include <system_error>

#include "fuzz_util.h"
#include "core/base/folders.h"
#include "core/base/paths.h"
#include "core/base/text_util.h"
#include "core/consultations/transcript_listing.h"
#include "core/consultations/wav_archive.h"

namespace fs = std::filesystem;

namespace {
void check(bool ok) {
  if (!ok) std::abort();
}

void text_helpers(std::string_view bytes) {
  const std::string stripped = orvalis::strip_ws(bytes);
  check(stripped.size() <= bytes.size());
  check(orvalis::utf8_length(bytes) <= bytes.size());
  if (orvalis::is_valid_utf8(bytes)) check(orvalis::is_valid_utf8(stripped));
  const std::string preview = orvalis::progress_preview(std::string(bytes));
  if (orvalis::is_valid_utf8(bytes)) check(orvalis::is_valid_utf8(preview));
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path base = orvalis::fuzz::scratch_dir() / "base";
  std::error_code ec;
  fs::remove_all(base, ec);
  const orvalis::Storage storage(base);
  const fs::path consultations = storage.consultations();
  const fs::path tests = storage.tests();
  const fs::path archive = storage.wav_archive();
  fs::create_directories(consultations);
  fs::create_directories(tests);
  fs::create_directories(archive);

  std::set<std::string> transcript_folders;
  std::set<std::string> wav_names;
  orvalis::fuzz::Fields in(data, size);
  for (int n = 0; n < 16 && !in.empty(); ++n) {
    const std::string_view entry = in.next();
    if (entry.empty()) continue;
    const char kind = entry[0];
    const auto sep = entry.find('\x01', 1);
    const std::string name = orvalis::fuzz::file_name_from(entry.substr(1, sep == std::string_view::npos ? std::string_view::npos : sep - 1));
    const std::string_view content = sep == std::string_view::npos ? std::string_view{} : entry.substr(sep + 1);
    text_helpers(entry.substr(1));
    if (name.empty()) continue;
    switch (kind % 4) {
      case 0:
      case 1: {  // a consultation or test folder with a transcript and a type file
        const fs::path folder = (kind % 4 == 0 ? consultations : tests) / name;
        if (!fs::create_directory(folder, ec) || ec) break;
        orvalis::fuzz::write_bytes(folder / orvalis::RAW_TRANSCRIPT_FILE, content);
        if (!content.empty()) orvalis::fuzz::write_bytes(folder / orvalis::CONSULT_TYPE_FILE, content);
        transcript_folders.insert((kind % 4 == 0 ? "c/" : "t/") + name);
        (void)orvalis::transcript_badge(folder);
        break;
      }
      case 2: {  // a file in the WAV archive (a recording when its name ends in ".wav")
        const fs::path file = archive / name;
        if (fs::exists(file, ec)) break;
        orvalis::fuzz::write_bytes(file, content);
        if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".wav") == 0) wav_names.insert(name);
        break;
      }
      default: {  // a folder in the archive, which is never a recording
        fs::create_directory(archive / name, ec);
        break;
      }
    }
  }

  const orvalis::TranscriptListing listing = orvalis::_list_all_transcripts(storage);
  check(listing.entries.size() == transcript_folders.size());
  check(listing.consultations + listing.tests == listing.entries.size());
  for (const auto& e : listing.entries) {
    check(orvalis::transcript_group_of(storage, e.path) == e.group);
    (void)orvalis::path_utf8(e.path);
  }
  (void)orvalis::transcript_listing_journal_line(listing);

  const auto wavs = orvalis::list_wav_folder(archive);
  check(wavs.has_value());
  check(wavs->size() == wav_names.size());
  for (const auto& w : *wavs) (void)orvalis::wav_row(w);
  return 0;
}
