// Times the steps that follow the download of the speech model on this computer:
// SHA-1 of the 16-bit file, conversion to 8 bits, check of the result. Uses a file
// of the real "small" shape with random weights (no real weights are needed for
// timing). Prints the figures; fails only if a step fails.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "testing/model_fixtures.h"
#include "core/models/model_format.h"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  using Clock = std::chrono::steady_clock;
  const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "orvalis-model-bench";
  fs::create_directories(dir);
  const fs::path f16 = dir / "ggml-small.bin";
  const fs::path q8 = dir / "ggml-small-q8_0.bin";
  {
    const std::string bytes = orvalis::test::make_whisper_f16(orvalis::WHISPER_SMALL_SHAPE);
    std::ofstream(f16, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  auto seconds = [](Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); };

  auto t0 = Clock::now();
  const std::string sha1 = orvalis::file_sha1(f16);
  const double t_sha1 = seconds(t0);
  t0 = Clock::now();
  orvalis::verify_whisper_file(f16, orvalis::WHISPER_SMALL_SHAPE, orvalis::WeightType::f16);
  const double t_check16 = seconds(t0);
  t0 = Clock::now();
  orvalis::quantize_whisper_q8_0(orvalis::system_file_io(), f16, q8, {});
  const double t_convert = seconds(t0);
  t0 = Clock::now();
  orvalis::verify_whisper_file(q8, orvalis::WHISPER_SMALL_SHAPE, orvalis::WeightType::q8_0);
  const double t_check8 = seconds(t0);

  std::printf("16-bit file      : %.1f MB (sha1 %s)\n", fs::file_size(f16) / 1e6, sha1.c_str());
  std::printf("8-bit file       : %.1f MB\n", fs::file_size(q8) / 1e6);
  std::printf("SHA-1            : %.2f s\n", t_sha1);
  std::printf("check 16-bit     : %.2f s\n", t_check16);
  std::printf("conversion       : %.2f s\n", t_convert);
  std::printf("check 8-bit      : %.2f s\n", t_check8);
  fs::remove(f16);
  fs::remove(q8);
  return 0;
}
