/*
 * Turns every spool file left in the storage's recovery folder into a WAV in the consultation
 * folder named after it, plus an archive copy. recover_interrupted_recordings lists and sorts the
 * folder's .wav files, skips those still being written, and asks read_spool for each one's state.
 * Unreadable spools stay, empty ones are deleted, and audio is written under a name free_name
 * picks so that no existing file is replaced. Each outcome is counted in the returned report and
 * written to the journal. A spool is deleted only after its audio is written, and one toast sums
 * up the recoveries.
 */
#include "core/recording/recovery.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "core/base/system_error_text.h"
#include "core/base/folders.h"
#include "core/base/paths.h"
#include "core/recording/spool.h"

namespace orvalis {

namespace fs = std::filesystem;

// Divides by SAMPLE_RATE, rounds to one decimal, then turns the point into a comma: with a rate of
// 16 000, 24 000 frames give 1.5, returned as "1,5 s".
std::string recovery_duration_text(std::size_t frames) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(frames) / SAMPLE_RATE);
  std::string s(buf);
  std::replace(s.begin(), s.end(), '.', ',');
  return s + " s";
}

namespace {

const std::string PREFIX = "[Récupération] ";

// True when another open file holds the spool's lock: a recording is writing it.
bool being_written(const fs::path& spool) { return spool_in_use(spool) || spool_locked_elsewhere(spool); }

// empty: no header or no whole sample, deleted by the caller; unreadable: the fixed header bytes
// differ from ours, kept; audio: samples were read.
enum class SpoolState { empty, unreadable, audio };

// Reads a spool written by SpoolWriter. The samples are taken from the file's
// length, not from the header: whatever reached the file after the last size
// rewrite (up to the kill) is recovered too.
SpoolState read_spool(const fs::path& spool, std::vector<std::int16_t>& samples) {
  std::ifstream in(spool, std::ios::binary);
  // Open and size failures throw, so the caller keeps the spool and counts it as left in place.
  if (!in) throw std::runtime_error("Lecture impossible de " + path_utf8(spool));
  std::error_code ec;
  const auto size = fs::file_size(spool, ec);
  if (ec) throw std::runtime_error("Lecture impossible de " + path_utf8(spool) + " : " + system_error_fr(ec));
  if (size < WAV_HEADER_BYTES) return SpoolState::empty;  // died before its header was written

  unsigned char header[WAV_HEADER_BYTES];
  in.read(reinterpret_cast<char*>(header), WAV_HEADER_BYTES);
  // The reference header for zero samples; only its fixed fields are compared, since the size
  // fields hold whatever the writer's last sync put there.
  const auto expected = wav_pcm16_header(0);
  // Everything but the two sizes must be ours.
  for (std::size_t i = 0; i < WAV_HEADER_BYTES; ++i) {
    // Bytes 4–7 hold the RIFF size and bytes 40–43 the data size; every other byte of the 44 must
    // match.
    const bool size_field = (i >= 4 && i < 8) || (i >= 40);
    if (!size_field && header[i] != expected[i]) return SpoolState::unreadable;
  }
  // The sample count comes from the file length: a file of 44 + 3 201 bytes gives 1 600 samples,
  // and the trailing odd byte is dropped.
  const std::size_t n = static_cast<std::size_t>((size - WAV_HEADER_BYTES) / sizeof(std::int16_t));
  // A header with no whole sample after it counts as empty, like a file shorter than the header.
  if (n == 0) return SpoolState::empty;
  samples.resize(n);
  in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(n * sizeof(std::int16_t)));
  // If fewer bytes arrive than the length promised, this throws, so the spool is kept rather than
  // recovered with a tail of zeros.
  if (in.gcount() != static_cast<std::streamsize>(n * sizeof(std::int16_t)))
    throw std::runtime_error("Lecture incomplète de " + path_utf8(spool));
  return SpoolState::audio;
}

// "<stem><ext>", else "<stem>_2<ext>", "<stem>_3<ext>", ... : the first name not taken.
fs::path free_name(const fs::path& dir, const std::string& stem, const std::string& ext) {
  fs::path p = dir / (stem + ext);
  // With audio_recupere.wav and audio_recupere_2.wav taken, this returns audio_recupere_3.wav.
  for (int k = 2; fs::exists(p); ++k) p = dir / (stem + "_" + std::to_string(k) + ext);
  return p;
}

// Archive copy under the folder's name, or a distinct one when that name is taken:
// a recovery never replaces a file of the archive.
void archive_copy(const Storage& storage, const fs::path& wav, const std::string& stem, const JournalFn& journal) {
  try {
    // Only the stem of the free name is passed on; the path copy_to_archive returns is what gets
    // journaled.
    const auto name = free_name(storage.wav_archive(), stem, ".wav").stem().string();
    journal("Archive WAV → " + path_utf8(copy_to_archive(storage, wav, name)));
  } catch (const std::exception& e) {
    // An archive failure is journaled and swallowed: the consultation's WAV is already written, so
    // the spool is still deleted and the recording still counts as recovered.
    journal(std::string("[Archive WAV] Erreur : ") + e.what());
  }
}

}  // namespace

RecoveryReport recover_interrupted_recordings(const Storage& storage, const JournalFn& journal,
                                              const ToastFn& toast) {
  RecoveryReport report;
  std::error_code ec;
  // No recovery folder, or an error while checking for one, gives an empty report.
  if (!fs::is_directory(storage.recovery(), ec)) return report;

  std::vector<fs::path> spools;
  // An iteration error ends the listing quietly; spools found before it are still handled.
  for (fs::directory_iterator it(storage.recovery(), ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".wav" && it->is_regular_file(ec)) spools.push_back(it->path());
  }
  // Sorted so that spools are handled, journaled and reported in path order.
  std::sort(spools.begin(), spools.end());

  for (const auto& spool : spools) {
    // Checks this process's open spools first, then a lock held by another process; such a spool
    // is neither counted nor journaled.
    if (being_written(spool)) continue;
    try {
      std::vector<std::int16_t> samples;
      const SpoolState state = read_spool(spool, samples);
      // An unreadable spool is never deleted, so a later start or a person can still deal with it.
      if (state == SpoolState::unreadable) {
        ++report.left_in_place;
        journal(PREFIX + "Fichier de secours illisible laissé en place : " + path_utf8(spool));
        continue;
      }
      if (state == SpoolState::empty) {
        fs::remove(spool);
        ++report.removed_empty;
        journal(PREFIX + "Enregistrement interrompu vide supprimé : " + path_utf8(spool));
        continue;
      }

      // The spool's stem is the consultation folder's name (spool_path_for), so the audio goes
      // back to that folder, which is recreated if it is missing.
      const std::string name = spool.stem().string();
      const fs::path folder = storage.consultations() / name;
      fs::create_directories(folder);
      fs::path wav = folder / AUDIO_FILE;
      // An existing audio.wav is kept: the recovered audio goes to audio_recupere.wav, or to the
      // first free numbered variant.
      const bool had_audio = fs::exists(wav);
      if (had_audio) wav = free_name(folder, RECOVERED_AUDIO_STEM, ".wav");
      write_wav_pcm16(storage.io(), wav, samples);  // whole or absent, even if this start is cut short

      journal(PREFIX + "Enregistrement interrompu récupéré : " + path_utf8(folder) + " (" +
              recovery_duration_text(samples.size()) + ")");
      if (had_audio) {
        journal(PREFIX + "« " + AUDIO_FILE + " » existait déjà : l'enregistrement récupéré est gardé sous " +
                path_utf8(wav));
      }
      // The archive name also gets _recupere when the folder already had audio, so it differs from
      // that audio's archive name; free_name still numbers it if the name is taken.
      archive_copy(storage, wav, had_audio ? name + "_recupere" : name, journal);
      report.recovered.push_back({folder, wav, samples.size()});

      // A failed removal is only journaled, because the recording already counts as recovered; a
      // later start would recover the spool again, under a distinct name since audio.wav now
      // exists.
      std::error_code rm;
      fs::remove(spool, rm);
      if (rm) {
        journal(PREFIX + "Suppression impossible de la copie de secours " + path_utf8(spool) + " : " +
                system_error_fr(rm));
      }
    } catch (const std::exception& e) {
      // Any throw while reading, creating the folder or writing the WAV keeps the spool and counts
      // it as left in place; the loop then moves on to the next spool.
      ++report.left_in_place;
      journal(PREFIX + "Erreur : " + e.what() + " — copie de secours conservée : " + path_utf8(spool));
    }
  }

  // No toast without a callback or without a recovery; a single recording shows its duration,
  // several show only their count.
  if (toast && !report.recovered.empty()) {
    if (report.recovered.size() == 1) {
      toast("Enregistrement interrompu récupéré (" +
            recovery_duration_text(report.recovered.front().frames) +
            ") — voir l'onglet « Fichiers WAV »");
    } else {
      toast(std::to_string(report.recovered.size()) +
            " enregistrements interrompus récupérés — voir l'onglet « Fichiers WAV »");
    }
  }
  return report;
}

}  // namespace orvalis
