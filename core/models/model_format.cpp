/*
 * Checks and converts ggml speech-model files. A bounded Reader walks a file in order.
 * verify_whisper_file compares its header with an expected WhisperShape and weight type, then
 * matches each tensor header against whisper_tensor_layout; verify_vad_file checks fixed header
 * values and a tensor count. quantize_whisper_q8_0 copies a whisper file through an OutFile,
 * turning rank-2 tensors into Q8_0, and file_sha1 and file_sha256 hash a file in chunks; both
 * report progress and throw DownloadCancelled when the callback returns false. ggml_ready runs
 * before any ggml use, and failures become French messages naming the file.
 */
#include "core/models/model_format.h"

#include <QCryptographicHash>
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>

#include "ggml.h"
#include "core/models/model_errors.h"

namespace orvalis {
namespace fs = std::filesystem;

namespace {

// Thrown by Reader when a read or skip would pass the end of the file. Each public function turns
// it into its own "fichier incomplet" message.
struct Truncated {};

// Sequential reader that never reads past the end of the file: a short file is a
// Truncated exception, not garbage.
class Reader {
 public:
  // The size is taken once at opening. All bounds and at_end() rest on it, so bytes appended to
  // the file afterwards are never read.
  explicit Reader(const fs::path& p) : in_(p, std::ios::binary) {
    std::error_code ec;
    size_ = fs::file_size(p, ec);
    if (!in_ || ec) throw std::runtime_error("Impossible de lire le fichier " + path_utf8(p) + ".");
  }
  template <class T>
  T get() {
    T v{};
    read(&v, sizeof v);
    return v;
  }
  void read(void* dst, std::uint64_t n) {
    // pos_ never exceeds size_, so size_ - pos_ cannot wrap. Comparing n with the remaining bytes
    // also avoids the overflow that pos_ + n could cause with a huge n from a corrupt header.
    if (n > size_ - pos_) throw Truncated{};
    in_.read(static_cast<char*>(dst), static_cast<std::streamsize>(n));
    if (!in_) throw Truncated{};
    pos_ += n;
  }
  std::string get_string(std::uint64_t n) {
    std::string s(n, '\0');
    read(s.data(), n);
    return s;
  }
  void skip(std::uint64_t n) {
    // The check is needed here because seekg past the end does not fail the stream, so a bad
    // length would otherwise go unnoticed until a later read.
    if (n > size_ - pos_) throw Truncated{};
    in_.seekg(static_cast<std::streamoff>(n), std::ios::cur);
    pos_ += n;
  }
  // The tensor loops run until this is true, so a file must end exactly after its last tensor's
  // data; any trailing byte is read as one more tensor header.
  bool at_end() const { return pos_ == size_; }
  std::uint64_t pos() const { return pos_; }
  std::uint64_t size() const { return size_; }

 private:
  std::ifstream in_;
  std::uint64_t size_ = 0;
  std::uint64_t pos_ = 0;
};

// Tensors that stay in their original type in a quantised file, whatever their rank.
bool kept_unquantised(const std::string& name) {
  return name == "encoder.conv1.bias" || name == "encoder.conv2.bias" || name == "encoder.positional_embedding" ||
         name == "decoder.positional_embedding";
}

// Runs ggml_init once per process, with no memory, and frees the context at once, only for the
// initialisation's side effect. call_once keeps concurrent verifiers and converters from racing on
// it.
void ggml_ready() {
  // ggml fills its half-precision tables on first init.
  static std::once_flag once;
  std::call_once(once, [] {
    ggml_init_params params{0, nullptr, false};
    ggml_free(ggml_init(params));
  });
}

struct TensorHeader {
  std::int32_t n_dims = 0;
  std::int32_t type = 0;
  // Dimensions past n_dims stay at 1, so elements() can multiply all four. A shape {384, 1500}
  // counts 576000 elements.
  std::int32_t ne[4] = {1, 1, 1, 1};
  std::string name;
  std::int64_t elements() const {
    return static_cast<std::int64_t>(ne[0]) * ne[1] * ne[2] * ne[3];
  }
};

// Reads one tensor header; throws a French detail on nonsense values.
TensorHeader read_tensor_header(Reader& r) {
  // The order of the file's fields is n_dims, name length, type, then n_dims dimensions, then the
  // name. The bounds below reject garbage before any length is used to allocate or read.
  TensorHeader h;
  h.n_dims = r.get<std::int32_t>();
  const auto length = r.get<std::int32_t>();
  h.type = r.get<std::int32_t>();
  if (h.n_dims < 0 || h.n_dims > 4 || length <= 0 || length > 256) {
    throw std::runtime_error("en-tête de tenseur illisible");
  }
  for (int i = 0; i < h.n_dims; ++i) {
    h.ne[i] = r.get<std::int32_t>();
    if (h.ne[i] <= 0) throw std::runtime_error("dimension de tenseur invalide");
  }
  h.name = r.get_string(static_cast<std::uint64_t>(length));
  return h;
}

// Bytes of a tensor's data, or throws for a type the engine cannot hold there.
std::uint64_t tensor_bytes(const TensorHeader& h) {
  // Only F32, F16 and Q8_0 are accepted. Any other type code is refused before ggml is asked for
  // its sizes.
  if (h.type != GGML_TYPE_F32 && h.type != GGML_TYPE_F16 && h.type != GGML_TYPE_Q8_0) {
    throw std::runtime_error("type de données inattendu pour « " + h.name + " »");
  }
  const auto type = static_cast<ggml_type>(h.type);
  if (h.ne[0] % ggml_blck_size(type) != 0) throw std::runtime_error("taille de « " + h.name + " » invalide");
  // The bytes are the row size times the number of rows. For an F16 tensor {384, 1536}, that is
  // 768 bytes per row times 1536 rows, 1179648 bytes. The block-size check above keeps ne[0] a
  // whole number of blocks for the row size.
  return static_cast<std::uint64_t>(ggml_row_size(type, h.ne[0])) *
         static_cast<std::uint64_t>(h.elements() / h.ne[0]);
}

// Names for error messages, in the order the ten header integers are read. The indexing in
// read_shape and check_shape needs WhisperShape's fields to follow this order from n_vocab on.
const char* const SHAPE_FIELD_NAMES[] = {"n_vocab",      "n_audio_ctx", "n_audio_state", "n_audio_head",
                                         "n_audio_layer", "n_text_ctx",  "n_text_state",  "n_text_head",
                                         "n_text_layer",  "n_mels"};

WhisperShape read_shape(Reader& r) {
  WhisperShape s{};
  std::int32_t* fields = &s.n_vocab;
  // The ten int32 values are stored through a pointer walking from n_vocab, so each value lands in
  // the field at the same position.
  for (int i = 0; i < 10; ++i) fields[i] = r.get<std::int32_t>();
  return s;
}

// The first differing field is reported, for example "n_mels = 128 au lieu de 80".
void check_shape(const WhisperShape& got, const WhisperShape& want) {
  const std::int32_t* g = &got.n_vocab;
  const std::int32_t* w = &want.n_vocab;
  for (int i = 0; i < 10; ++i) {
    if (g[i] != w[i]) {
      throw std::runtime_error(std::string("paramètres du modèle inattendus (") + SHAPE_FIELD_NAMES[i] + " = " +
                               std::to_string(g[i]) + " au lieu de " + std::to_string(w[i]) + ")");
    }
  }
}

// Mel filters and vocabulary, between the hyper-parameters and the tensors.
void skip_filters_and_vocab(Reader& r, const WhisperShape& shape) {
  const auto n_mel = r.get<std::int32_t>();
  const auto n_fft = r.get<std::int32_t>();
  // n_mel must equal the expected shape's n_mels. The upper bound on n_fft keeps the skip length
  // from a corrupt file within reason.
  if (n_mel != shape.n_mels || n_fft <= 0 || n_fft > 100000) throw std::runtime_error("filtres mel invalides");
  r.skip(static_cast<std::uint64_t>(n_mel) * static_cast<std::uint64_t>(n_fft) * sizeof(float));
  const auto n_words = r.get<std::int32_t>();
  // Zero words, or more words than n_vocab, are refused. Each word's length is capped at 1024
  // bytes before it is skipped.
  if (n_words <= 0 || n_words > shape.n_vocab) throw std::runtime_error("vocabulaire invalide");
  for (std::int32_t i = 0; i < n_words; ++i) {
    const auto len = r.get<std::uint32_t>();
    if (len > 1024) throw std::runtime_error("vocabulaire invalide");
    r.skip(len);
  }
}

std::runtime_error bad_whisper(const fs::path& file, const std::string& detail) {
  return std::runtime_error("Le fichier " + path_utf8(file.filename()) +
                            " n'est pas le modèle de reconnaissance vocale attendu : " + detail + ".");
}

}  // namespace

std::vector<TensorSpec> whisper_tensor_layout(const WhisperShape& s) {
  std::vector<TensorSpec> t;
  auto add = [&](std::string name, std::vector<std::int32_t> ne) {
    // A tensor is quantised only if it has rank 2 and is not in the kept list. Rank-1 biases and
    // norms, and the convolution weights of rank 3, stay in their type.
    const bool quantised = ne.size() == 2 && !kept_unquantised(name);
    t.push_back({std::move(name), std::move(ne), quantised});
  };
  const std::int32_t a = s.n_audio_state;
  const std::int32_t d = s.n_text_state;
  add("encoder.positional_embedding", {a, s.n_audio_ctx});
  add("encoder.conv1.weight", {3, s.n_mels, a});
  add("encoder.conv1.bias", {1, a});
  add("encoder.conv2.weight", {3, a, a});
  add("encoder.conv2.bias", {1, a});
  add("encoder.ln_post.weight", {a});
  add("encoder.ln_post.bias", {a});
  // Builds one transformer block's tensors under prefix p. Decoder blocks pass cross = true and
  // get both "attn" and "cross_attn" sets; encoder blocks get only "attn". No key bias is listed,
  // so a file holding one is rejected as an unknown tensor.
  auto block = [&](const std::string& p, std::int32_t n, bool cross) {
    add(p + "mlp_ln.weight", {n});
    add(p + "mlp_ln.bias", {n});
    add(p + "mlp.0.weight", {n, 4 * n});
    add(p + "mlp.0.bias", {4 * n});
    add(p + "mlp.2.weight", {4 * n, n});
    add(p + "mlp.2.bias", {n});
    for (const std::string& att : cross ? std::vector<std::string>{"attn", "cross_attn"} : std::vector<std::string>{"attn"}) {
      add(p + att + "_ln.weight", {n});
      add(p + att + "_ln.bias", {n});
      add(p + att + ".query.weight", {n, n});
      add(p + att + ".query.bias", {n});
      add(p + att + ".key.weight", {n, n});
      add(p + att + ".value.weight", {n, n});
      add(p + att + ".value.bias", {n});
      add(p + att + ".out.weight", {n, n});
      add(p + att + ".out.bias", {n});
    }
  };
  // With n_audio_layer = 4, this adds the prefixes "encoder.blocks.0." through
  // "encoder.blocks.3.".
  for (int i = 0; i < s.n_audio_layer; ++i) block("encoder.blocks." + std::to_string(i) + ".", a, false);
  add("decoder.positional_embedding", {d, s.n_text_ctx});
  add("decoder.token_embedding.weight", {d, s.n_vocab});
  add("decoder.ln.weight", {d});
  add("decoder.ln.bias", {d});
  for (int i = 0; i < s.n_text_layer; ++i) block("decoder.blocks." + std::to_string(i) + ".", d, true);
  return t;
}

void verify_whisper_file(const fs::path& file, const WhisperShape& shape, WeightType type) {
  ggml_ready();
  try {
    Reader r(file);
    if (r.get<std::uint32_t>() != GGML_FILE_MAGIC_NUMBER) throw std::runtime_error("signature ggml absente");
    check_shape(read_shape(r), shape);
    const auto ftype = r.get<std::int32_t>();
    // The q8_0 files written below store GGML_QNT_VERSION * GGML_QNT_VERSION_FACTOR plus the q8_0
    // type, so the modulo drops the version part before comparing. f16 must match exactly.
    const bool type_ok = type == WeightType::f16
                             ? ftype == static_cast<std::int32_t>(WeightType::f16)
                             : ftype % GGML_QNT_VERSION_FACTOR == static_cast<std::int32_t>(WeightType::q8_0);
    if (!type_ok) {
      throw std::runtime_error("type de poids inattendu (" + std::to_string(ftype) + ", attendu " +
                               (type == WeightType::f16 ? "16 bits" : "8 bits q8_0") + ")");
    }
    skip_filters_and_vocab(r, shape);

    // Each expected name maps to its spec and a seen flag. Tensors may come in any order, but an
    // unknown name, a duplicate or a missing name each fails.
    std::map<std::string, std::pair<const TensorSpec*, bool>> expected;
    const auto layout = whisper_tensor_layout(shape);
    for (const auto& t : layout) expected[t.name] = {&t, false};
    while (!r.at_end()) {
      const TensorHeader h = read_tensor_header(r);
      const auto it = expected.find(h.name);
      if (it == expected.end()) throw std::runtime_error("tenseur inconnu « " + h.name + " »");
      auto& [spec, seen] = it->second;
      if (seen) throw std::runtime_error("tenseur « " + h.name + " » en double");
      seen = true;
      std::int32_t want[4] = {1, 1, 1, 1};
      // The expected dimensions are padded with 1, like TensorHeader's defaults, so ranks below
      // four compare correctly over all four entries.
      for (std::size_t i = 0; i < spec->ne.size(); ++i) want[i] = spec->ne[i];
      if (!std::equal(want, want + 4, h.ne)) throw std::runtime_error("forme inattendue pour « " + h.name + " »");
      const bool is_q8 = h.type == GGML_TYPE_Q8_0;
      // In a q8_0 model exactly the tensors marked quantised must be Q8_0, and in an f16 model
      // none may be.
      const bool want_q8 = type == WeightType::q8_0 && spec->quantised;
      if (is_q8 != want_q8) throw std::runtime_error("type de données inattendu pour « " + h.name + " »");
      r.skip(tensor_bytes(h));
    }
    for (const auto& [name, entry] : expected) {
      if (!entry.second) throw std::runtime_error("tenseur « " + name + " » manquant");
    }
  } catch (const Truncated&) {
    throw bad_whisper(file, "fichier incomplet");
  } catch (const std::runtime_error& e) {
    // Messages starting with "Impossible" come from Reader when the file cannot be opened. They
    // pass through unchanged; any other detail is wrapped in bad_whisper's sentence.
    if (std::string(e.what()).rfind("Impossible", 0) == 0) throw;
    throw bad_whisper(file, e.what());
  }
}

// An expected_size of 0 skips the size check. Everything else is fixed: the model name, the
// version 6.2.0, the header values and the tensor count.
void verify_vad_file(const fs::path& file, std::uint64_t expected_size) {
  ggml_ready();
  auto bad = [&](const std::string& detail) {
    return std::runtime_error("Le fichier " + path_utf8(file.filename()) +
                              " n'est pas le modèle de détection de la parole attendu : " + detail + ".");
  };
  try {
    Reader r(file);
    if (expected_size != 0 && r.size() != expected_size) {
      throw bad("taille " + std::to_string(r.size()) + " octets au lieu de " + std::to_string(expected_size));
    }
    if (r.get<std::uint32_t>() != GGML_FILE_MAGIC_NUMBER) throw bad("signature ggml absente");
    const auto name_len = r.get<std::int32_t>();
    if (name_len <= 0 || name_len > 64 || r.get_string(static_cast<std::uint64_t>(name_len)) != "silero-16k") {
      throw bad("ce n'est pas un modèle Silero 16 kHz");
    }
    const auto major = r.get<std::int32_t>();
    const auto minor = r.get<std::int32_t>();
    const auto patch = r.get<std::int32_t>();
    if (major != 6 || minor != 2 || patch != 0) {
      throw bad("version " + std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch) +
                " au lieu de 6.2.0");
    }
    const auto n_window = r.get<std::int32_t>();
    const auto n_context = r.get<std::int32_t>();
    const auto n_layers = r.get<std::int32_t>();
    if (n_window != 512 || n_context != 64 || n_layers != 4) throw bad("paramètres du modèle inattendus");
    // With n_layers = 4, this skips 4 * 3 + 4 = 16 int32 values, 64 bytes, after the checked
    // header values.
    r.skip(static_cast<std::uint64_t>(n_layers) * 3 * sizeof(std::int32_t) + 4 * sizeof(std::int32_t));
    // Encoder layers (weight and bias each), LSTM (4), final convolution (2), STFT basis.
    const int n_tensors = n_layers * 2 + 4 + 2 + 1;
    int seen = 0;
    while (!r.at_end()) {
      const TensorHeader h = read_tensor_header(r);
      if (h.name.rfind("_model.", 0) != 0) throw bad("tenseur inconnu « " + h.name + " »");
      r.skip(tensor_bytes(h));
      ++seen;
    }
    if (seen != n_tensors) {
      throw bad(std::to_string(seen) + " tenseurs au lieu de " + std::to_string(n_tensors));
    }
  } catch (const Truncated&) {
    throw bad("fichier incomplet");
  } catch (const std::runtime_error& e) {
    const std::string what = e.what();
    // The messages already built by bad start with "Le fichier" and go through as they are, so
    // they are not wrapped twice.
    if (what.rfind("Le fichier", 0) == 0 || what.rfind("Impossible", 0) == 0) throw;
    throw bad(what);
  }
}

namespace {

// Output file for the converter, through the one writer: every failure becomes the
// downloader's French write message (a full disk recognised), and nothing is left
// under `out` unless commit() was reached.
class OutFile {
 public:
  // The function-try-block converts a failure to create the file into write_failure. path_ is set
  // first so that put and commit can name the file.
  OutFile(FileIo& io, const fs::path& p) try : path_(p), file_(io, p) {
  } catch (const FileWriteError& e) {
    throw write_failure(p, e.error());
  }
  void put(const void* data, std::size_t n) {
    try {
      file_.write(data, n);
    } catch (const FileWriteError& e) {
      throw write_failure(path_, e.error());
    }
  }
  template <class T>
  void put_value(const T& v) {
    put(&v, sizeof v);
  }
  void commit() {
    try {
      file_.commit();
    } catch (const FileWriteError& e) {
      throw write_failure(path_, e.error());
    }
  }

 private:
  fs::path path_;
  AtomicFile file_;
};

}  // namespace

void quantize_whisper_q8_0(FileIo& io, const fs::path& in, const fs::path& out,
                           const std::function<bool(std::uint64_t, std::uint64_t)>& progress) {
  ggml_ready();
  Reader r(in);
  OutFile o(io, out);
  // Checked before each tensor and once after the last. A false return from the callback throws
  // DownloadCancelled, and the uncommitted output is not kept.
  auto tick = [&] {
    if (progress && !progress(r.pos(), r.size())) throw DownloadCancelled();
  };
  try {
    const auto magic = r.get<std::uint32_t>();
    if (magic != GGML_FILE_MAGIC_NUMBER) throw bad_whisper(in, "signature ggml absente");
    o.put_value(magic);
    const WhisperShape shape = read_shape(r);
    o.put(&shape, sizeof shape);
    // The source type is read and dropped. Its tensors are judged one by one by their own type
    // instead.
    r.get<std::int32_t>();  // source type
    // The quantisation version is folded into ftype, the form verify_whisper_file undoes with its
    // modulo.
    const std::int32_t ftype_dst = GGML_QNT_VERSION * GGML_QNT_VERSION_FACTOR + GGML_FTYPE_MOSTLY_Q8_0;
    o.put_value(ftype_dst);

    const auto n_mel = r.get<std::int32_t>();
    const auto n_fft = r.get<std::int32_t>();
    // Unlike verification, there is no expected shape here. Both mel dimensions are bounded, so
    // the buffer below stays at most 1000 * 100000 * 4 bytes.
    if (n_mel <= 0 || n_fft <= 0 || n_fft > 100000 || n_mel > 1000) throw bad_whisper(in, "filtres mel invalides");
    o.put_value(n_mel);
    o.put_value(n_fft);
    std::vector<char> buf(static_cast<std::size_t>(n_mel) * static_cast<std::size_t>(n_fft) * sizeof(float));
    r.read(buf.data(), buf.size());
    o.put(buf.data(), buf.size());

    const auto n_words = r.get<std::int32_t>();
    if (n_words < 0) throw bad_whisper(in, "vocabulaire invalide");
    o.put_value(n_words);
    for (std::int32_t i = 0; i < n_words; ++i) {
      const auto len = r.get<std::uint32_t>();
      if (len > 1024) throw bad_whisper(in, "vocabulaire invalide");
      const std::string word = r.get_string(len);
      o.put_value(len);
      o.put(word.data(), word.size());
    }

    std::vector<ggml_fp16_t> f16;
    std::vector<float> f32;
    std::vector<char> q;
    while (!r.at_end()) {
      tick();
      TensorHeader h;
      try {
        h = read_tensor_header(r);
      } catch (const Truncated&) {
        throw;
      } catch (const std::runtime_error& e) {
        throw bad_whisper(in, e.what());
      }
      const bool quantise = h.n_dims == 2 && !kept_unquantised(h.name);
      if (h.type != GGML_TYPE_F32 && h.type != GGML_TYPE_F16) {
        throw bad_whisper(in, "type de données inattendu pour « " + h.name + " »");
      }
      const auto n = static_cast<std::size_t>(h.elements());
      // Tensors that stay unquantised keep their type and are copied byte for byte. Types other
      // than F32 and F16 are refused above, so an already quantised input is rejected.
      const std::int32_t out_type = quantise ? GGML_TYPE_Q8_0 : h.type;
      o.put_value(h.n_dims);
      o.put_value(static_cast<std::int32_t>(h.name.size()));
      o.put_value(out_type);
      for (int i = 0; i < h.n_dims; ++i) o.put_value(h.ne[i]);
      o.put(h.name.data(), h.name.size());
      if (quantise) {
        if (h.ne[0] % ggml_blck_size(GGML_TYPE_Q8_0) != 0) throw bad_whisper(in, "taille de « " + h.name + " » invalide");
        // Quantisation works from 32-bit floats, so F16 data is widened first. f32, f16 and q are
        // reused across tensors and only grow.
        f32.resize(n);
        if (h.type == GGML_TYPE_F16) {
          f16.resize(n);
          r.read(f16.data(), n * sizeof(ggml_fp16_t));
          ggml_fp16_to_fp32_row(f16.data(), f32.data(), static_cast<std::int64_t>(n));
        } else {
          r.read(f32.data(), n * sizeof(float));
        }
        // The buffer is sized as the float data, which is more than Q8_0 output needs.
        // ggml_quantize_chunk returns the bytes it actually wrote, and only those are written.
        q.resize(n * sizeof(float));
        const std::size_t size =
            ggml_quantize_chunk(GGML_TYPE_Q8_0, f32.data(), q.data(), 0, static_cast<std::int64_t>(n) / h.ne[0], h.ne[0], nullptr);
        o.put(q.data(), size);
      } else {
        q.resize(n * (h.type == GGML_TYPE_F32 ? sizeof(float) : sizeof(ggml_fp16_t)));
        r.read(q.data(), q.size());
        o.put(q.data(), q.size());
      }
    }
    // A final progress call at the full size, which can still cancel, and then commit. Only commit
    // makes the output appear at `out`.
    tick();
    o.commit();
  } catch (const Truncated&) {
    throw bad_whisper(in, "fichier incomplet");
  }
}

namespace {

std::string file_digest(const fs::path& file, QCryptographicHash::Algorithm algorithm,
                        const std::function<bool(std::uint64_t, std::uint64_t)>& progress) {
  QFile f(QString::fromStdU16String(file.u16string()));
  if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error("Impossible de lire le fichier " + path_utf8(file) + ".");
  QCryptographicHash hash(algorithm);
  const std::uint64_t total = static_cast<std::uint64_t>(f.size());
  std::uint64_t done = 0;
  // The file is read in 1 MiB chunks, with progress reported after each one. An empty file gives
  // the empty input's digest without a progress call.
  std::vector<char> buf(1 << 20);
  while (true) {
    const qint64 got = f.read(buf.data(), static_cast<qint64>(buf.size()));
    if (got < 0) throw std::runtime_error("Impossible de lire le fichier " + path_utf8(file) + ".");
    if (got == 0) break;
    hash.addData(QByteArrayView(buf.data(), got));
    done += static_cast<std::uint64_t>(got);
    if (progress && !progress(done, total)) throw DownloadCancelled();
  }
  // The digest is returned as lowercase hexadecimal.
  return hash.result().toHex().toStdString();
}

}  // namespace

std::string file_sha1(const fs::path& file, const std::function<bool(std::uint64_t, std::uint64_t)>& progress) {
  return file_digest(file, QCryptographicHash::Sha1, progress);
}

std::string file_sha256(const fs::path& file, const std::function<bool(std::uint64_t, std::uint64_t)>& progress) {
  return file_digest(file, QCryptographicHash::Sha256, progress);
}

}  // namespace orvalis
