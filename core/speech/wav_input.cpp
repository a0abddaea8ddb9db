#include "core/speech/wav_input.h"

#include <soxr.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <string>

#include "core/base/file_writer.h"  // path_utf8
#include "core/base/sound_file.h"
#include "core/speech/recogniser.h"
#include "core/speech/sound_file_errors.h"

namespace orvalis {
namespace {

std::string quoted(const std::filesystem::path& p) { return "« " + path_utf8(p) + " »"; }

bool is_wav_container(int format) {
  const int major = format & SF_FORMAT_TYPEMASK;
  return major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_RF64;
}

std::vector<float> resample_to_recogniser_rate(const std::vector<float>& in, long rate) {
  const auto f = resample_factors(rate);
  const std::size_t out_len = static_cast<std::size_t>((static_cast<long double>(in.size()) * f.up) / f.down) + 1;
  std::vector<float> out(out_len);
  std::size_t done = 0;
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  // The ratio down:up is what counts; soxr takes it as an input and an output rate.
  const soxr_error_t err = soxr_oneshot(static_cast<double>(f.down), static_cast<double>(f.up), 1, in.data(),
                                        in.size(), nullptr, out.data(), out.size(), &done, &io, &quality, nullptr);
  if (err) throw std::runtime_error(std::string("Le rééchantillonnage du son a échoué : ") + err);
  out.resize(done);
  return out;
}

}  // namespace

ResampleFactors resample_factors(long rate) {
  const long g = std::gcd(static_cast<long>(SAMPLE_RATE), rate);
  return {SAMPLE_RATE / g, rate / g};
}

std::vector<float> read_wav_for_recogniser(const std::filesystem::path& wav_path) {
  std::error_code ec;
  if (!std::filesystem::exists(wav_path, ec)) {
    throw std::runtime_error("Le fichier WAV " + quoted(wav_path) + " est introuvable.");
  }
  SF_INFO info{};
  errno = 0;
  std::unique_ptr<SNDFILE, decltype(&sf_close)> file(open_sound_file(wav_path, SFM_READ, &info), &sf_close);
  if (!file) {
    const int err = errno;
    throw std::runtime_error("Impossible de lire le fichier WAV " + quoted(wav_path) + " : " +
                             sndfile_error_fr(sf_error(nullptr), sf_strerror(nullptr), err));
  }
  if (!is_wav_container(info.format)) {
    throw std::runtime_error("Le fichier " + quoted(wav_path) + " n'est pas un fichier WAV.");
  }
  if (info.channels < 1 || info.samplerate < 1) {
    throw std::runtime_error("Le fichier WAV " + quoted(wav_path) + " est invalide.");
  }
  // A header may declare any rate; resampling 1 Hz to the recogniser's rate would
  // ask for sixteen thousand samples per sample read.
  if (info.samplerate < MIN_WAV_RATE || info.samplerate > MAX_WAV_RATE) {
    throw std::runtime_error("Le fichier WAV " + quoted(wav_path) + " déclare une fréquence d'échantillonnage de " +
                             std::to_string(info.samplerate) +
                             " Hz : seules les fréquences de 1 000 à 384 000 Hz sont lues.");
  }

  // libsndfile gives every integer width (8-bit unsigned, 16, 24, 32-bit) as floats
  // normalised to -1..+1, and float files unchanged. A float file may hold anything
  // (NaN, infinities, values far beyond full scale, which overflow when channels
  // are summed): the recogniser and the resampler only ever see finite samples
  // within -1..+1, NaN becoming silence.
  const int channels = info.channels;
  std::vector<float> mono;
  mono.reserve(info.frames > 0 ? static_cast<std::size_t>(info.frames) : 0);
  std::vector<float> block(static_cast<std::size_t>(4096) * channels);
  for (;;) {
    const sf_count_t got = sf_readf_float(file.get(), block.data(), 4096);
    if (got <= 0) break;
    for (sf_count_t i = 0; i < got; ++i) {
      double sum = 0.0;
      for (int c = 0; c < channels; ++c) sum += block[static_cast<std::size_t>(i) * channels + c];
      const double v = sum / channels;
      mono.push_back(std::isnan(v) ? 0.0f : static_cast<float>(std::clamp(v, -1.0, 1.0)));
    }
  }
  if (sf_error(file.get()) != SF_ERR_NO_ERROR) {
    throw std::runtime_error("Impossible de lire le fichier WAV " + quoted(wav_path) + " : " +
                             sndfile_error_fr(sf_error(file.get()), sf_strerror(file.get()), 0));
  }

  if (info.samplerate == SAMPLE_RATE || mono.empty()) return mono;
  return resample_to_recogniser_rate(mono, info.samplerate);
}

}  // namespace orvalis
