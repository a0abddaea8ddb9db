// The doctor's files when the disk fails part-way through one of them: a write cut
// short by a full disk, a flush or a close that fails. For each (file, failure):
// the French message the doctor is shown names that file, every other file is still
// written whole, nothing half-written stands under a final name, and no temporary
// file is left behind. The failures are injected through the writer seam, which
// works as root too.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/service/settings_store.h"
#include "support/failing_file_io.h"
#include "support/test_support.h"
#include "core/base/folders.h"
#include "core/base/paths.h"
#include "core/recording/completion.h"
#include "core/recording/consultation.h"
#include "testing/fake_stream.h"
#include "core/letters/generation.h"
#include "core/recording/streaming.h"

namespace orvalis {
namespace {

namespace fs = std::filesystem;
using test::FailingFileIo;
using test::read_file_bytes;
using test::WriteFault;

const std::string TRANSCRIPT = "Patient de 54 ans, genou droit douloureux depuis trois semaines.";
const Observation OBSERVATION{"Observation : gonalgie droite mécanique, pas d'épanchement.", "premiere", 120, {}};

enum class File { audio, transcript, archive, observation, type, provider, settings };

struct Case {
  File file;
  WriteFault fault;
};

const char* file_label(File f) {
  switch (f) {
    case File::audio: return "Audio";
    case File::transcript: return "Transcript";
    case File::archive: return "ArchiveCopy";
    case File::observation: return "Observation";
    case File::type: return "Type";
    case File::provider: return "Provider";
    case File::settings: return "Settings";
  }
  return "?";
}

std::vector<Case> all_cases() {
  std::vector<Case> out;
  for (File f : {File::audio, File::transcript, File::archive, File::observation, File::type, File::provider,
                 File::settings})
    for (WriteFault w : {WriteFault::short_write, WriteFault::flush, WriteFault::close}) out.push_back({f, w});
  return out;
}

std::vector<std::string> tree(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out.push_back(fs::relative(e.path(), root).generic_string());
  std::sort(out.begin(), out.end());
  return out;
}

class DoctorFilesFaults : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    fs::create_directories(storage_.data());
    folder_ = new_consultation_dir(storage_);
    samples_ = testing::noise_samples(30 * BLOCK_FRAMES, 0.6f, 7);
    consultation_ = std::make_unique<Consultation>(storage_, folder_);
    for (std::size_t i = 0; i < samples_.size(); i += BLOCK_FRAMES)
      consultation_->_full_chunks.emplace_back(samples_.begin() + i, samples_.begin() + std::min(samples_.size(), i + BLOCK_FRAMES));
    // The settings file as an earlier login left it.
    write_setting(system_file_io(), storage_.config(), "email", "dr.martin@example.fr");
    settings_before_ = read_file_bytes(storage_.config());
  }
  fs::path target(File f) const {
    switch (f) {
      case File::audio: return folder_ / AUDIO_FILE;
      case File::transcript: return folder_ / RAW_TRANSCRIPT_FILE;
      case File::archive: return archive_path_for(storage_, folder_);
      case File::observation: return folder_ / "observation_medicale.txt";
      case File::type: return folder_ / "type_consultation.txt";
      case File::provider: return folder_ / "provider_utilise.txt";
      case File::settings: return storage_.config();
    }
    return {};
  }

  test::TempDir tmp_;
  // Every writer here goes through the slot; the test plugs its failing io in.
  test::FileIoSlot disk_;
  Storage storage_{tmp_.path() / "Orvalis", disk_};
  fs::path folder_;
  std::unique_ptr<Consultation> consultation_;
  std::vector<float> samples_;
  std::string settings_before_;
};

TEST_P(DoctorFilesFaults, MessageNamesTheFileOthersAreWholeNothingHalfWritten) {
  const Case c = GetParam();
  const fs::path failing = target(c.file);
  std::vector<std::string> journal;
  std::vector<std::string> shown;  // what the doctor reads in boxes and dialogs
  {
    // Part-way: a short write lets the first bytes through (for the recordings, the
    // header and some samples).
    const bool wav = c.file == File::audio || c.file == File::archive;
    FailingFileIo io(disk_, failing.filename().string(), c.fault, wav ? 20'000 : 3);

    // Completion: the recording, its archive copy, the raw transcript.
    const SaveReport report = consultation_->_save_audio_and_transcript(TRANSCRIPT, [&](const std::string& l) { journal.push_back(l); });
    for (const auto& f : report.failures) shown.push_back(f);
    // Generation: the three files of the letter (the first failure ends the step,
    // none of them stays, and its text is said).
    try {
      write_generation_files(disk_, folder_, OBSERVATION);
    } catch (const std::exception& e) {
      shown.push_back(e.what());
    }
    // The settings file, rewritten with the profile.
    try {
      write_setting(disk_, storage_.config(), "profile", nlohmann::ordered_json{{"doctor_name", "Dr Hélène Tournemire"}});
    } catch (const std::exception& e) {
      shown.push_back(e.what());
    }
    EXPECT_EQ(io.failures(), 1) << "the fault never struck " << failing;
    EXPECT_EQ(io.open_files(), 0u);
  }

  // What the doctor is told names the file, in French.
  const std::string path = path_utf8(failing);
  if (c.file == File::archive) {
    // The archive copy never fails towards the completion step: one journal line.
    EXPECT_TRUE(shown.empty()) << shown.front();
    const std::string line = "[Archive WAV] Erreur : Copie impossible vers " + path + " : ";
    EXPECT_EQ(std::count_if(journal.begin(), journal.end(), [&](const auto& l) { return l.rfind(line, 0) == 0; }), 1)
        << ::testing::PrintToString(journal);
  } else {
    ASSERT_EQ(shown.size(), 1u) << ::testing::PrintToString(shown);
    std::string head;
    if (c.file == File::audio)
      head = "Impossible d'enregistrer le fichier « audio.wav » :\nÉcriture impossible de " + path + " : ";
    else if (c.file == File::transcript)
      head = "Impossible d'enregistrer le fichier « transcription_brute.txt » :\nImpossible d'écrire le fichier " +
             path + " : ";
    else
      head = "Impossible d'écrire le fichier " + path + " : ";
    EXPECT_EQ(shown[0].rfind(head, 0), 0u) << shown[0];
    EXPECT_GT(shown[0].size(), head.size()) << "no reason given";
  }

  // Nothing half-written under a final name: the failing file is absent (or, for
  // the settings, still the earlier whole file); no temporary file anywhere.
  if (c.file == File::settings)
    EXPECT_EQ(read_file_bytes(failing), settings_before_);
  else
    EXPECT_FALSE(fs::exists(failing)) << failing;
  for (const auto& name : tree(storage_.base())) EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;

  // Every other file is whole.
  const auto pcm = to_pcm16(samples_);
  auto expect_wav = [&](const fs::path& p) {
    const auto got = testing::read_wav_pcm16(p);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), pcm.begin(), pcm.end())) << p;
  };
  if (c.file != File::audio) expect_wav(target(File::audio));
  // No archive copy of a recording that could not be saved.
  if (c.file != File::archive) {
    EXPECT_EQ(fs::exists(target(File::archive)), c.file != File::audio);
  }
  if (c.file != File::archive && c.file != File::audio) expect_wav(target(File::archive));
  if (c.file != File::transcript) {
    EXPECT_EQ(read_file_bytes(target(File::transcript)), TRANSCRIPT);
  }
  // The letter's three files are all there or none is.
  const bool letter_failed = c.file == File::observation || c.file == File::type || c.file == File::provider;
  const std::pair<File, std::string> letter[] = {{File::observation, OBSERVATION.observation},
                                                 {File::type, "premiere"},
                                                 {File::provider, PROVIDER_LABEL}};
  for (const auto& [file, text] : letter) {
    if (letter_failed) {
      EXPECT_FALSE(fs::exists(target(file))) << target(file);
    } else {
      EXPECT_EQ(read_file_bytes(target(file)), text);
    }
  }
  if (c.file != File::settings) {
    EXPECT_EQ(read_setting(storage_.config(), "email"), nlohmann::ordered_json("dr.martin@example.fr"));
    EXPECT_EQ(read_setting(storage_.config(), "profile").value_or(nullptr)["doctor_name"], "Dr Hélène Tournemire");
  }
}

INSTANTIATE_TEST_SUITE_P(Table, DoctorFilesFaults, ::testing::ValuesIn(all_cases()), [](const auto& param_info) {
  return std::string(file_label(param_info.param.file)) + "_" + test::fault_name(param_info.param.fault);
});

}  // namespace
}  // namespace orvalis
