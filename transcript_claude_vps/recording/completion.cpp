/*
 * Saves a finished recording: converts the captured float blocks in _full_chunks to 16-bit PCM,
 * writes them as a WAV file through an atomic file, copies the WAV to the archive, then saves the
 * raw transcript. A SaveReport records what was written. Audio and transcript failures are caught
 * separately, so one does not prevent the other. The spool is told whether the audio is secured
 * before the transcript is written. When the audio failed and a spool copy exists, the first
 * failure message points the user to that copy.
 */
#include "transcript_claude_vps/recording/completion.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <stdexcept>

#include "transcript_claude_vps/cases/file_writer.h"
#include "transcript_claude_vps/cases/folders.h"
#include "transcript_claude_vps/cases/paths.h"
#include "transcript_claude_vps/recording/capture.h"
#include "transcript_claude_vps/recording/spool.h"
#include "transcript_claude_vps/recording/streaming.h"

namespace orvalis {

std::int16_t float_to_pcm16(float sample) {
  // NaN would be undefined on conversion to an integer, so it maps to silence.
  if (std::isnan(sample)) return 0;
  // Scaled by 32767, clamped, then truncated toward zero: 0.5 gives 16383.5 and then 16383, and
  // -1.5 clamps to -32768.
  const float scaled = std::clamp(sample * 32767.0f, -32768.0f, 32767.0f);
  return static_cast<std::int16_t>(scaled);  // conversion drops the fraction
}

std::vector<std::int16_t> to_pcm16(const std::vector<float>& samples) {
  std::vector<std::int16_t> out(samples.size());
  std::transform(samples.begin(), samples.end(), out.begin(), float_to_pcm16);
  return out;
}

void write_wav_pcm16(const std::filesystem::path& path, const std::vector<std::int16_t>& samples) {
  const std::string failure = "Écriture impossible de";
  const std::uint64_t data_bytes = samples.size() * sizeof(std::int16_t);
  // The RIFF size fields are 32-bit, so data plus header must fit in 0xFFFFFFFF bytes; the check
  // runs before any file is opened.
  if (data_bytes > 0xFFFFFFFFull - WAV_HEADER_BYTES) {
    throw std::runtime_error(failure + " " + path_utf8(path) + " : enregistrement trop long pour un fichier WAV");
  }
  // Nothing is committed until commit() at the end; an exception thrown before that skips the
  // commit.
  AtomicFile out(path, failure);
  const auto header = wav_pcm16_header(static_cast<std::uint32_t>(data_bytes));
  out.write(header.data(), header.size());
  // WAV samples are little-endian: on a little-endian host the memory layout already matches, and
  // otherwise each sample is written low byte first.
  if constexpr (std::endian::native == std::endian::little) {
    out.write(samples.data(), static_cast<std::size_t>(data_bytes));
  } else {
    std::vector<unsigned char> le;
    le.reserve(static_cast<std::size_t>(data_bytes));
    for (std::int16_t s : samples) {
      const auto u = static_cast<std::uint16_t>(s);
      le.push_back(static_cast<unsigned char>(u & 0xFF));
      le.push_back(static_cast<unsigned char>(u >> 8));
    }
    out.write(le.data(), le.size());
  }
  out.commit();
}

void _copy_wav_to_archive(const std::filesystem::path& wav_path, const JournalFn& log) {
  try {
    // The archive copy is named after the session folder, the parent of the WAV file.
    const auto dest = copy_to_archive(wav_path, path_utf8(wav_path.parent_path().filename()));
    log("Archive WAV → " + path_utf8(dest));
  } catch (const std::exception& e) {
    log(std::string("[Archive WAV] Erreur : ") + e.what());
  }
}

namespace {
std::string failure_text(const char* file, const std::string& error) {
  return std::string("Impossible d'enregistrer le fichier « ") + file + " » :\n" + error;
}
}  // namespace

SaveReport _save_audio_and_transcript(const std::string& transcript, const JournalFn& log) {
  SaveReport report;
  std::size_t total = 0;
  // The sample count over all blocks decides the no-audio case and sizes the single reservation
  // below.
  for (const auto& c : _full_chunks) total += c.size();

  if (total == 0) {
    report.no_audio = true;
    log("Aucun son reçu du microphone : pas de fichier audio.");
  } else {
    try {
      const auto wav_path = session_path(AUDIO_FILE);
      {
        // Converted block by block: no joined float copy of the whole recording.
        std::vector<std::int16_t> pcm;
        pcm.reserve(total);
        for (const auto& c : _full_chunks) {
          for (float s : c) pcm.push_back(float_to_pcm16(s));
        }
        write_wav_pcm16(wav_path, pcm);
      }
      report.audio_saved = true;
      log("Audio sauvegardé : " + path_utf8(wav_path));
      _copy_wav_to_archive(wav_path, log);
    } catch (const std::exception& e) {
      report.failures.push_back(failure_text(AUDIO_FILE, e.what()));
      log(std::string("Erreur d'enregistrement audio : ") + e.what());
    }
  }
  // Passes true when the audio was written or there was none to write, and false only after an
  // audio write failure.
  spool_after_save(report.audio_saved || report.no_audio, log);
  if (!report.audio_saved && !report.no_audio) {
    // The box tells the doctor too, not only the journal: the recording is not lost.
    if (const auto dir = current_session_dir()) {
      const auto spool = spool_path_for(*dir);
      std::error_code ec;
      // The notice is added only when the spool file still exists and a failure message is
      // present; at this point the only possible failure is the audio one.
      if (std::filesystem::is_regular_file(spool, ec) && !report.failures.empty()) {
        report.failures.front() += "\n\n" + recovery_copy_notice(spool);
      }
    }
  }

  try {
    // The transcript is saved whatever happened to the audio.
    const auto txt_path = session_path(RAW_TRANSCRIPT_FILE);
    _save(txt_path, transcript);
    report.transcript_saved = true;
    log("Transcription brute : " + path_utf8(txt_path));
  } catch (const std::exception& e) {
    report.failures.push_back(failure_text(RAW_TRANSCRIPT_FILE, e.what()));
    log(std::string("Erreur d'enregistrement de la transcription : ") + e.what());
  }
  return report;
}

std::string recovery_copy_notice(const std::filesystem::path& spool) {
  return "L'enregistrement reste dans sa copie de secours :\n" + path_utf8(spool) +
         "\nIl sera récupéré au prochain démarrage du programme.";
}

std::string short_transcript_message(std::size_t n) {
  return "Transcription trop courte (" + std::to_string(n) +
         " caractères).\nL'enregistrement a été sauvegardé mais aucune observation ne sera "
         "générée.";
}

}  // namespace orvalis
