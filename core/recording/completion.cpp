/*
 * Converts captured float samples to 16-bit PCM and writes them as a WAV file through an
 * AtomicFile. It also copies a finished recording to the archive, logging either outcome. It
 * builds the French messages for a recording kept without an observation.
 */
#include "core/recording/completion.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <stdexcept>

#include "core/base/file_writer.h"
#include "core/base/folders.h"
#include "core/base/paths.h"
#include "core/recording/spool.h"

namespace orvalis {

std::int16_t float_to_pcm16(float sample) {
  // Converting NaN to an integer is undefined, so it becomes silence.
  if (std::isnan(sample)) return 0;
  // Example: 0.5 scales to 16383.5 and truncates to 16383, and 1.2 clamps to 32767. -1.0 gives
  // -32767, so the lower bound only bites below full scale.
  const float scaled = std::clamp(sample * 32767.0f, -32768.0f, 32767.0f);
  return static_cast<std::int16_t>(scaled);  // conversion drops the fraction
}

std::vector<std::int16_t> to_pcm16(const std::vector<float>& samples) {
  std::vector<std::int16_t> out(samples.size());
  std::transform(samples.begin(), samples.end(), out.begin(), float_to_pcm16);
  return out;
}

void write_wav_pcm16(FileIo& io, const std::filesystem::path& path, const std::vector<std::int16_t>& samples) {
  const std::string failure = "Écriture impossible de";
  const std::uint64_t data_bytes = samples.size() * sizeof(std::int16_t);
  // WAV sizes are 32-bit, so data plus header must fit in 0xFFFFFFFF bytes; a longer recording is
  // refused before any file is opened.
  if (data_bytes > 0xFFFFFFFFull - WAV_HEADER_BYTES) {
    throw std::runtime_error(failure + " " + path_utf8(path) + " : enregistrement trop long pour un fichier WAV");
  }
  AtomicFile out(io, path, failure);
  // The check above guarantees data_bytes fits in 32 bits.
  const auto header = wav_pcm16_header(static_cast<std::uint32_t>(data_bytes));
  out.write(header.data(), header.size());
  // WAV samples are little-endian. Native memory is written as is on such machines; otherwise each
  // sample goes low byte first, e.g. 0x1234 as 0x34 then 0x12.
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

void _copy_wav_to_archive(const Storage& storage, const std::filesystem::path& wav_path, const JournalFn& log) {
  try {
    // The archive copy is named after the WAV's parent folder.
    const auto dest = copy_to_archive(storage, wav_path, path_utf8(wav_path.parent_path().filename()));
    log("Archive WAV → " + path_utf8(dest));
  } catch (const std::exception& e) {
    log(std::string("[Archive WAV] Erreur : ") + e.what());
  }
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
