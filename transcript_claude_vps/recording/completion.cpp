#include "transcript_claude_vps/recording/completion.h"

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <stdexcept>

#include "transcript_claude_vps/cases/folders.h"
#include "transcript_claude_vps/cases/paths.h"
#include "transcript_claude_vps/recording/capture.h"
#include "transcript_claude_vps/recording/spool.h"
#include "transcript_claude_vps/recording/streaming.h"
#include "transcript_claude_vps/speech/sound_file_errors.h"

namespace orvalis {

std::int16_t float_to_pcm16(float sample) {
  if (std::isnan(sample)) return 0;
  const float scaled = std::clamp(sample * 32767.0f, -32768.0f, 32767.0f);
  return static_cast<std::int16_t>(scaled);  // conversion drops the fraction
}

std::vector<std::int16_t> to_pcm16(const std::vector<float>& samples) {
  std::vector<std::int16_t> out(samples.size());
  std::transform(samples.begin(), samples.end(), out.begin(), float_to_pcm16);
  return out;
}

void write_wav_pcm16(const std::filesystem::path& path, const std::vector<std::int16_t>& samples) {
  SF_INFO info{};
  info.samplerate = SAMPLE_RATE;
  info.channels = CHANNELS;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  errno = 0;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!f) {
    const int err = errno;
    throw std::runtime_error("Écriture impossible de " + path_utf8(path) + " : " +
                             sndfile_error_fr(sf_error(nullptr), sf_strerror(nullptr), err));
  }
  const sf_count_t n = static_cast<sf_count_t>(samples.size());
  errno = 0;
  const sf_count_t written = n ? sf_write_short(f, samples.data(), n) : 0;
  const int write_errno = errno;
  std::string error = written == n ? "" : sndfile_error_fr(sf_error(f), sf_strerror(f), write_errno);
  if (sf_close(f) != 0 && error.empty()) error = "fermeture du fichier impossible";
  if (written != n && error.empty()) error = "écriture incomplète (disque plein ?)";
  if (!error.empty()) {
    throw std::runtime_error("Écriture impossible de " + path_utf8(path) + " : " + error);
  }
}

void _copy_wav_to_archive(const std::filesystem::path& wav_path, const JournalFn& log) {
  try {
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
  spool_after_save(report.audio_saved || report.no_audio, log);

  try {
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

std::string short_transcript_message(std::size_t n) {
  return "Transcription trop courte (" + std::to_string(n) +
         " caractères).\nL'enregistrement a été sauvegardé mais aucune observation ne sera "
         "générée.";
}

}  // namespace orvalis
