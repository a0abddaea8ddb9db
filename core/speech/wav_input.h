#pragma once
// Reading WAV files into the recogniser's input form.
#include <filesystem>
#include <vector>

namespace orvalis {

struct ResampleFactors {
  long up;
  long down;
};

// With g = gcd(SAMPLE_RATE, rate): up = SAMPLE_RATE / g, down = rate / g.
ResampleFactors resample_factors(long rate);

// The sample rates a WAV file may declare to be read (1 kHz to 384 kHz).
inline constexpr int MIN_WAV_RATE = 1000;
inline constexpr int MAX_WAV_RATE = 384000;

// Reads a WAV file of any common sample type (8/16/24/32-bit PCM, 32/64-bit float)
// and channel count into mono float samples at SAMPLE_RATE, full scale -1..+1:
// samples normalised by the reader, channels averaged, then resampled by
// resample_factors(). Throws std::runtime_error with a French message naming the
// file when it cannot be opened, is not a WAV file or declares a rate outside
// MIN_WAV_RATE..MAX_WAV_RATE.
std::vector<float> read_wav_for_recogniser(const std::filesystem::path& wav_path);

}  // namespace orvalis
