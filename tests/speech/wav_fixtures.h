#pragma once
// Writes WAV fixtures of every kind with libsndfile.
#include <cstdint>
#include <filesystem>
#include <vector>

namespace orvalis::test {

// `format` is a libsndfile subtype (SF_FORMAT_PCM_16, SF_FORMAT_PCM_U8, ...);
// `frames` holds interleaved values, full scale -1..+1.
void write_wav_float(const std::filesystem::path& path, int rate, int channels, int subtype,
                     const std::vector<float>& frames);
void write_wav_pcm16(const std::filesystem::path& path, int rate, const std::vector<int16_t>& samples);
void write_wav_pcm32(const std::filesystem::path& path, int rate, const std::vector<int32_t>& samples);

// A sine of `seconds` at `freq` Hz and amplitude `amp`.
std::vector<float> sine(int rate, double seconds, double freq, double amp);

}  // namespace orvalis::test
