// Any bytes as a WAV file, through the speech recogniser's WAV reader. A file it
// cannot use must end in a French std::runtime_error; anything else (crash, memory
// error, other exception, runaway allocation) is a finding.
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "fuzz_util.h"
#include "core/speech/wav_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto path = orvalis::fuzz::scratch_dir() / "input.wav";
  orvalis::fuzz::write_bytes(path, {reinterpret_cast<const char*>(data), size});
  try {
    const std::vector<float> samples = orvalis::read_wav_for_recogniser(path);
    // The recogniser expects finite samples; a NaN or infinity here would reach it.
    for (float s : samples)
      if (!std::isfinite(s)) std::abort();
  } catch (const std::runtime_error&) {
  }
  return 0;
}
