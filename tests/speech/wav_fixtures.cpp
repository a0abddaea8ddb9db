/*
 * Writes WAV test fixtures with libsndfile and builds sine sample buffers. Each writer opens its
 * file through one shared helper, which sets the WAV container, rate, channel count and subtype
 * and throws std::runtime_error if the open fails. The writer then writes every sample and closes
 * the file. sine produces mono float samples that can go to write_wav_float.
 */
#include "wav_fixtures.h"

#include <sndfile.h>

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>

namespace orvalis::test {
namespace {

SNDFILE* open_for_writing(const std::filesystem::path& path, int rate, int channels, int subtype) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | subtype;
  SNDFILE* f = sf_open(path.string().c_str(), SFM_WRITE, &info);
  // With a null handle, sf_strerror reports the error left by the failed sf_open.
  if (!f) throw std::runtime_error(std::string("cannot write fixture: ") + sf_strerror(nullptr));
  return f;
}

}  // namespace

void write_wav_float(const std::filesystem::path& path, int rate, int channels, int subtype,
                     const std::vector<float>& frames) {
  SNDFILE* f = open_for_writing(path, rate, channels, subtype);
  // Frames are interleaved values divided by channels, so 6 values in 2 channels give 3 frames.
  sf_writef_float(f, frames.data(), static_cast<sf_count_t>(frames.size() / channels));
  sf_close(f);
}

void write_wav_pcm16(const std::filesystem::path& path, int rate, const std::vector<int16_t>& samples) {
  SNDFILE* f = open_for_writing(path, rate, 1, SF_FORMAT_PCM_16);
  sf_write_short(f, samples.data(), static_cast<sf_count_t>(samples.size()));
  sf_close(f);
}

void write_wav_pcm32(const std::filesystem::path& path, int rate, const std::vector<int32_t>& samples) {
  SNDFILE* f = open_for_writing(path, rate, 1, SF_FORMAT_PCM_32);
  sf_write_int(f, samples.data(), static_cast<sf_count_t>(samples.size()));
  sf_close(f);
}

std::vector<float> sine(int rate, double seconds, double freq, double amp) {
  // The count is rounded to the nearest sample: 16000 Hz for 0.5 s gives 8000.
  const auto n = static_cast<std::size_t>(std::lround(rate * seconds));
  std::vector<float> out(n);
  // Sample i is taken at time i/rate seconds, so the waveform starts at zero phase.
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<float>(amp * std::sin(2 * std::numbers::pi * freq * i / rate));
  return out;
}

}  // namespace orvalis::test
