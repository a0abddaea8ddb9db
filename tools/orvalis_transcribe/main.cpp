// orvalis-transcribe: prints the French transcript of a WAV file, with the same
// recogniser and rules as the program's WAV archive tab. Progress goes to standard
// error, the transcript to standard output.
//
//   orvalis-transcribe [--model FILE] [--vad FILE] [--threads N] [--speech-like] FICHIER.wav
//
// Without --model/--vad, the model files are taken from the program's models folder.
// --speech-like: the benchmarks' decoding mode (whisper_engine.h), never the program's.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>

#include "core/base/paths.h"
#include "core/speech/recogniser.h"
#include "core/speech/whisper_engine.h"
#include "core/speech/whole_file.h"

namespace fs = std::filesystem;

namespace {

int usage() {
  std::cerr << "Usage : orvalis-transcribe [--model FICHIER] [--vad FICHIER] [--threads N] [--speech-like] FICHIER.wav\n"
               "Modèles par défaut : "
            << orvalis::program_storage().models().string() << "\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path model, vad, wav;
  int threads = 0;
  auto mode = orvalis::DecodingMode::unbounded;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--model" && has_value) {
      model = argv[++i];
    } else if (arg == "--vad" && has_value) {
      vad = argv[++i];
    } else if (arg == "--threads" && has_value) {
      threads = std::atoi(argv[++i]);
    } else if (arg == "--speech-like") {
      mode = orvalis::DecodingMode::speech_like;
    } else if (arg == "-h" || arg == "--help" || (!arg.empty() && arg[0] == '-') || !wav.empty()) {
      return usage();
    } else {
      wav = arg;
    }
  }
  if (wav.empty()) return usage();

  // The program's model files and threads unless told otherwise.
  const fs::path dir = orvalis::program_storage().models();
  if (model.empty()) model = dir / orvalis::WHISPER_MODEL_FILE;
  if (vad.empty()) vad = dir / orvalis::VAD_MODEL_FILE;
  orvalis::set_speech_model_factory(
      [model, vad, threads, mode] { return orvalis::load_whisper_cpp_model(model, vad, threads, mode); });

  try {
    bool reported = false;
    const orvalis::SpeechText result = orvalis::transcribe_full_wav(wav, [&](int pct, const std::string&) {
      std::cerr << "\rTranscription : " << pct << " %" << std::flush;
      reported = true;
    });
    if (reported) std::cerr << "\rTranscription : 100 %\n";
    for (const std::string& line : orvalis::dropped_lines(result)) std::cerr << line << "\n";
    std::cout << result.text << "\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "\nErreur : " << e.what() << "\n";
    return 1;
  }
}
