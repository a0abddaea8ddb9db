#pragma once
// The speech models the recogniser needs, where they come from, and their
// installation into the models folder: download, verification, conversion, and
// only then the final file name. Widget-free; install_models runs on a worker thread.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/base/paths.h"
#include "core/models/model_fetch.h"
#include "core/models/model_format.h"
#include "core/speech/recogniser.h"  // WHISPER_MODEL_FILE, VAD_MODEL_FILE

namespace orvalis {

// The published 16-bit "small" model, its SHA-1, and the voice-activity model.
// The 8-bit file is made from the 16-bit one on this computer (see install_models).
inline constexpr const char* WHISPER_SOURCE_FILE = "ggml-small.bin";
inline constexpr const char* WHISPER_SOURCE_URL =
    "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-small.bin";
inline constexpr const char* WHISPER_SOURCE_SHA1 = "55356645c2b361a969dfd0ef2c5a50d530afd8d5";
inline constexpr const char* VAD_MODEL_URL =
    "https://huggingface.co/ggml-org/whisper-vad/resolve/main/ggml-silero-v6.2.0.bin";
inline constexpr std::uint64_t VAD_MODEL_SIZE = 885098;
inline constexpr const char* VAD_MODEL_SHA256 = "2aa269b785eeb53a82983a20501ddf7c1d9c48e33ab63a41391ac6c9f7fb6987";
// The most each download may bring: the 16-bit file is about 488 MB; the
// voice-activity file has its exact size, plus this margin.
inline constexpr std::uint64_t WHISPER_SOURCE_MAX_BYTES = 600'000'000;
inline constexpr std::uint64_t VAD_DOWNLOAD_MARGIN = 64 * 1024;
// Free space kept for the 8-bit file written next to the 16-bit download.
inline constexpr std::uint64_t WHISPER_CONVERSION_RESERVE = 300'000'000;

// Environment variables that replace the download addresses (tests, mirrors).
inline constexpr const char* WHISPER_URL_ENV = "ORVALIS_WHISPER_MODEL_URL";
inline constexpr const char* VAD_URL_ENV = "ORVALIS_VAD_MODEL_URL";

struct ModelPlan {
  std::filesystem::path dir;
  // What every file of the models is written through.
  FileIo* io = &system_file_io();
  std::string whisper_url;
  std::string whisper_sha1;  // of the 16-bit file
  WhisperShape whisper_shape = WHISPER_SMALL_SHAPE;
  std::uint64_t conversion_reserve = WHISPER_CONVERSION_RESERVE;
  std::string vad_url;
  std::uint64_t vad_size = VAD_MODEL_SIZE;
  std::string vad_sha256 = VAD_MODEL_SHA256;  // lower-case hex
  std::uint64_t whisper_max_bytes = WHISPER_SOURCE_MAX_BYTES;
  std::chrono::milliseconds retry_delay{2000};
  // Empty: the files are downloaded. Otherwise they are taken from this folder (a
  // USB stick, a share) under their published names, WHISPER_SOURCE_FILE and
  // VAD_MODEL_FILE, and checked and converted as downloaded ones.
  std::filesystem::path source_dir;
};

// The program's plan: the storage's models folder and io, the constants above, the
// environment overrides.
ModelPlan model_plan_for(const Storage& storage);

// Final model files not yet in `plan.dir` (file names), in download order.
std::vector<std::string> missing_model_files(const ModelPlan& plan);

struct InstallProgress {
  enum class Step { download, copy, verify, convert };
  Step step = Step::download;
  int file_index = 1;  // 1-based, among the files this run installs
  int file_count = 1;
  std::string label;  // French name of the model being handled
  TransferProgress transfer;
};

// French one-line description of a progress report, for the dialog.
std::string describe_progress(const InstallProgress& p);

// Installs every missing model. For each file: download into "<name>.part"
// (resumed if present, never beyond its known size and margin), verify, and only
// then give it its final name; a file that fails verification is deleted. The
// voice-activity file is checked for its header, its size and its SHA-256. The Whisper model comes as the published 16-bit
// file, checked against its SHA-1, then converted here to the 8-bit file with the
// engine's own quantisation and checked again (header, shape, every tensor) before
// it takes its final name; the 16-bit file is then removed.
// `stop` (the doctor's cancel, the program's end) ends the download, the check or
// the conversion within about a second.
// Throws DownloadCancelled (partial downloads kept) or std::runtime_error with a
// French message; never leaves a file under a final name that was not verified.
// Calls are serialised process-wide: a second one waits for the first to end.
void install_models(const ModelPlan& plan, const std::function<void(const InstallProgress&)>& on_progress,
                    std::stop_token stop);

}  // namespace orvalis
