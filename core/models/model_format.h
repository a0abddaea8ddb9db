#pragma once
// The on-disk format of the speech models (ggml files as whisper.cpp reads them):
// checks of a downloaded file before it is put in place, and the conversion of the
// published 16-bit "small" model into the 8-bit one the recogniser loads.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/base/file_writer.h"

namespace orvalis {

inline constexpr std::uint32_t GGML_FILE_MAGIC_NUMBER = 0x67676d6c;  // "ggml"

// Hyper-parameters in a whisper model header, in file order.
struct WhisperShape {
  std::int32_t n_vocab;
  std::int32_t n_audio_ctx;
  std::int32_t n_audio_state;
  std::int32_t n_audio_head;
  std::int32_t n_audio_layer;
  std::int32_t n_text_ctx;
  std::int32_t n_text_state;
  std::int32_t n_text_head;
  std::int32_t n_text_layer;
  std::int32_t n_mels;
  bool operator==(const WhisperShape&) const = default;
};

// Whisper "small" (multilingual).
inline constexpr WhisperShape WHISPER_SMALL_SHAPE{51865, 1500, 768, 12, 12, 448, 768, 12, 12, 80};

// Weight type of a whole file, as the header's ftype field gives it (modulo the
// quantisation-version factor 1000).
enum class WeightType : std::int32_t { f16 = 1, q8_0 = 7 };

// One tensor the engine expects in a whisper file of a given shape. ne is in ggml
// order (fastest dimension first); `quantised` tells whether the 8-bit file stores
// it as q8_0 (2-D weights) or keeps its 16/32-bit type (biases, norms, positions,
// the 3-D convolution kernels).
struct TensorSpec {
  std::string name;
  std::vector<std::int32_t> ne;
  bool quantised;
};
std::vector<TensorSpec> whisper_tensor_layout(const WhisperShape& shape);

// Reads the whole file and throws std::runtime_error with a French message unless it
// is a complete whisper model of that shape and weight type: magic, hyper-parameters,
// mel filters, vocabulary, then every expected tensor exactly once with its shape and
// a size that matches its type, and nothing after the last one.
void verify_whisper_file(const std::filesystem::path& file, const WhisperShape& shape, WeightType type);

// The same for the voice-activity model (Silero v6.2.0 in ggml form): magic, model
// name "silero-16k", version 6.2.0, 15 tensors ending at end of file, and the exact
// expected size (0 = size not checked).
void verify_vad_file(const std::filesystem::path& file, std::uint64_t expected_size);

// Converts a 16-bit whisper file to 8-bit (q8_0), exactly as the engine's own
// quantiser does: same header with the new type, same tensors in the same order,
// every 2-D weight except the positional embeddings and convolution biases quantised
// by ggml, the rest copied. The output is therefore reproducible byte for byte.
// `progress(done, total)` gets input bytes consumed; it returns false to cancel
// (the function then throws DownloadCancelled). Write failures throw with a French
// message (full disk recognised). The output is written through AtomicFile and `io`: `out`
// appears only whole and forced to disk; nothing is left on any failure.
void quantize_whisper_q8_0(FileIo& io, const std::filesystem::path& in, const std::filesystem::path& out,
                           const std::function<bool(std::uint64_t, std::uint64_t)>& progress);

// Hex SHA-1 and SHA-256 of a file (lower case). `progress` as above.
std::string file_sha1(const std::filesystem::path& file,
                      const std::function<bool(std::uint64_t, std::uint64_t)>& progress = {});
std::string file_sha256(const std::filesystem::path& file,
                        const std::function<bool(std::uint64_t, std::uint64_t)>& progress = {});

}  // namespace orvalis
