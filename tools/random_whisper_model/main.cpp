// Writes a ggml Whisper model file with random weights, for tests and benchmarks.
//
//   make_random_whisper_model tiny|tiny-rambling|small OUT.bin [SEED]
//
// "tiny" is a very small network (fast, for tests); "tiny-rambling" the same that
// seldom ends a window by itself (like random weights left uniform); "small" has the real shape of the
// Whisper "small" model (for speed and memory benchmarks; quantise it to q8_0 with
// whisper-quantize). Both are multilingual (51 865 tokens), so a language can be
// imposed. Weights are random: the model decodes garbage, but exercises every step.
#include <ggml.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

struct Shape {
  int32_t n_vocab, n_audio_ctx, n_audio_state, n_audio_head, n_audio_layer;
  int32_t n_text_ctx, n_text_state, n_text_head, n_text_layer, n_mels;
  // How readily the decoder ends a window (larger: fewer tokens) and how much the
  // audio steers the text (see the decoder below).
  double eot_bias, attn_gain;
};

// One decoder layer: whisper.cpp takes two-layer decoders for distilled models.
// Tests want quick windows of two or three tokens; the benchmark wants about as many
// tokens per window as real speech gives.
constexpr Shape TINY{51865, 1500, 64, 2, 2, 448, 64, 2, 1, 80, 5.0, 0.15};
constexpr Shape TINY_RAMBLING{51865, 1500, 64, 2, 2, 448, 64, 2, 1, 80, -6.0, 0.15};
constexpr Shape SMALL{51865, 1500, 768, 12, 12, 448, 768, 12, 12, 80, 4.0, 0.4};
constexpr int32_t FTYPE_F16 = 1;
constexpr int32_t N_FFT_BINS = 201;      // 400-point FFT
constexpr int32_t N_TEXT_TOKENS = 50257; // byte-level BPE part; special tokens are added by the loader
constexpr int32_t TOKEN_EOT = 50257;     // end of text in multilingual models

// xorshift64* and an approximate normal deviate (sum of four uniforms): fast enough
// to fill the 240 M weights of the "small" shape in seconds.
class Random {
 public:
  explicit Random(uint64_t seed) : s_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  double uniform() {
    s_ ^= s_ >> 12;
    s_ ^= s_ << 25;
    s_ ^= s_ >> 27;
    return double((s_ * 0x2545F4914F6CDD1Dull) >> 11) / double(1ull << 53);
  }
  double normal() { return (uniform() + uniform() + uniform() + uniform() - 2.0) * std::sqrt(3.0); }

 private:
  uint64_t s_;
};

class Writer {
 public:
  explicit Writer(const std::string& path) : out_(path, std::ios::binary) {}
  bool ok() const { return bool(out_); }
  void i32(int32_t v) { out_.write(reinterpret_cast<const char*>(&v), 4); }
  void u32(uint32_t v) { out_.write(reinterpret_cast<const char*>(&v), 4); }
  void bytes(const void* p, std::size_t n) { out_.write(static_cast<const char*>(p), static_cast<std::streamsize>(n)); }

 private:
  std::ofstream out_;
};

// Slaney-style mel filter bank (as librosa builds Whisper's): n_mels triangles over
// 0..8 kHz, area-normalised.
std::vector<float> mel_filters(int n_mels) {
  const double sr = 16000, fmax = sr / 2;
  auto hz_to_mel = [](double f) {
    const double f_sp = 200.0 / 3, min_log_hz = 1000.0, min_log_mel = min_log_hz / f_sp;
    const double logstep = std::log(6.4) / 27.0;
    return f < min_log_hz ? f / f_sp : min_log_mel + std::log(f / min_log_hz) / logstep;
  };
  auto mel_to_hz = [](double m) {
    const double f_sp = 200.0 / 3, min_log_hz = 1000.0, min_log_mel = min_log_hz / f_sp;
    const double logstep = std::log(6.4) / 27.0;
    return m < min_log_mel ? f_sp * m : min_log_hz * std::exp(logstep * (m - min_log_mel));
  };
  std::vector<double> pts(n_mels + 2);
  const double mmax = hz_to_mel(fmax);
  for (int i = 0; i < n_mels + 2; ++i) pts[i] = mel_to_hz(mmax * i / (n_mels + 1));
  std::vector<float> w(static_cast<std::size_t>(n_mels) * N_FFT_BINS, 0.0f);
  for (int m = 0; m < n_mels; ++m) {
    const double enorm = 2.0 / (pts[m + 2] - pts[m]);
    for (int k = 0; k < N_FFT_BINS; ++k) {
      const double f = k * sr / 400.0;
      const double lower = (f - pts[m]) / (pts[m + 1] - pts[m]);
      const double upper = (pts[m + 2] - f) / (pts[m + 2] - pts[m + 1]);
      w[static_cast<std::size_t>(m) * N_FFT_BINS + k] = static_cast<float>(std::max(0.0, std::min(lower, upper)) * enorm);
    }
  }
  return w;
}

// A pronounceable, unique text per token: syllables of i / 2, with a leading space
// for odd i (as word-initial tokens carry one). Token 220 is the lone space, as in
// the real vocabulary (the decoder looks it up).
std::string token_text(int i) {
  if (i == 220) return " ";
  static const char* cons[] = {"b", "c", "d", "f", "g", "j", "l", "m", "n", "p", "r", "s", "t", "v", "ch"};
  static const char* vows[] = {"a", "e", "i", "o", "u", "é", "è", "ou", "on", "an"};
  constexpr int n_syl = 15 * 10;
  std::string s = (i % 2) ? " " : "";
  int v = i / 2;
  do {
    const int syl = v % n_syl;
    s += cons[syl / 10];
    s += vows[syl % 10];
    v /= n_syl;
  } while (v > 0);
  return s;
}

class ModelWriter {
 public:
  ModelWriter(Writer& w, uint64_t seed) : w_(w), rng_(seed) {}

  // Dims in ggml order (innermost first). F32 tensors: positional embeddings, conv
  // biases and every 1-D tensor; the rest F16.
  // Dims in ggml order (innermost first). F32 tensors: positional embeddings, conv
  // biases and every 1-D tensor; the rest F16.
  void tensor(const std::string& name, std::vector<int32_t> ne, bool f32, double scale, double mean = 0.0) {
    std::size_t n = 1;
    for (int32_t d : ne) n *= static_cast<std::size_t>(d);
    std::vector<float> values(n);
    for (auto& v : values) v = static_cast<float>(mean + scale * rng_.normal());
    write(name, ne, f32, values);
  }
  void write(const std::string& name, const std::vector<int32_t>& ne, bool f32, const std::vector<float>& values) {
    w_.i32(static_cast<int32_t>(ne.size()));
    w_.i32(static_cast<int32_t>(name.size()));
    w_.i32(f32 ? 0 : 1);
    for (int32_t d : ne) w_.i32(d);
    w_.bytes(name.data(), name.size());
    if (f32) {
      w_.bytes(values.data(), values.size() * sizeof(float));
    } else {
      std::vector<ggml_fp16_t> half(values.size());
      ggml_fp32_to_fp16_row(values.data(), half.data(), static_cast<int64_t>(values.size()));
      w_.bytes(half.data(), half.size() * sizeof(ggml_fp16_t));
    }
  }
  std::vector<float> random_unit(int32_t d) {
    std::vector<float> u(d);
    double norm = 0;
    for (auto& v : u) {
      v = static_cast<float>(rng_.normal());
      norm += double(v) * v;
    }
    for (auto& v : u) v = static_cast<float>(v / std::sqrt(norm));
    return u;
  }
  Random& rng() { return rng_; }
  void norm(const std::string& prefix, int32_t s) {
    tensor(prefix + ".weight", {s}, true, 0.02, 1.0);
    tensor(prefix + ".bias", {s}, true, 0.02);
  }
  void linear(const std::string& prefix, int32_t in, int32_t out, bool bias = true, double gain = 1.0) {
    tensor(prefix + ".weight", {in, out}, false, gain / std::sqrt(double(in)));
    if (bias) tensor(prefix + ".bias", {out}, true, 0.02);
  }
  void attention(const std::string& prefix, int32_t s, double out_gain = 1.0) {
    linear(prefix + ".query", s, s);
    linear(prefix + ".key", s, s, false);  // Whisper has no key bias
    linear(prefix + ".value", s, s);
    linear(prefix + ".out", s, s, true, out_gain);
  }
  void mlp(const std::string& prefix, int32_t s, double out_gain = 1.0) {
    linear(prefix + ".0", s, 4 * s);
    linear(prefix + ".2", 4 * s, s, true, out_gain);
  }

 private:
  Writer& w_;
  Random rng_;
};

}  // namespace

int main(int argc, char** argv) {
  const std::string shape = argc > 1 ? argv[1] : "";
  if (argc < 3 || (shape != "tiny" && shape != "tiny-rambling" && shape != "small")) {
    std::cerr << "usage: " << argv[0] << " tiny|tiny-rambling|small OUT.bin [SEED]\n";
    return 2;
  }
  const Shape sh = shape == "tiny" ? TINY : shape == "tiny-rambling" ? TINY_RAMBLING : SMALL;
  const uint64_t seed = argc > 3 ? std::stoull(argv[3]) : 1;
  Writer w(argv[2]);
  if (!w.ok()) {
    std::cerr << "cannot write " << argv[2] << "\n";
    return 1;
  }

  w.u32(GGML_FILE_MAGIC);
  for (int32_t v : {sh.n_vocab, sh.n_audio_ctx, sh.n_audio_state, sh.n_audio_head, sh.n_audio_layer,
                    sh.n_text_ctx, sh.n_text_state, sh.n_text_head, sh.n_text_layer, sh.n_mels, FTYPE_F16}) {
    w.i32(v);
  }
  w.i32(sh.n_mels);
  w.i32(N_FFT_BINS);
  const auto filters = mel_filters(sh.n_mels);
  w.bytes(filters.data(), filters.size() * sizeof(float));
  w.i32(N_TEXT_TOKENS);
  for (int i = 0; i < N_TEXT_TOKENS; ++i) {
    const std::string t = token_text(i);
    w.u32(static_cast<uint32_t>(t.size()));
    w.bytes(t.data(), t.size());
  }

  ModelWriter m(w, seed);
  const int32_t a = sh.n_audio_state, t = sh.n_text_state;
  m.tensor("encoder.positional_embedding", {a, sh.n_audio_ctx}, true, 0.1);
  m.tensor("encoder.conv1.weight", {3, sh.n_mels, a}, false, 1.0 / std::sqrt(3.0 * sh.n_mels));
  m.tensor("encoder.conv1.bias", {1, a}, true, 0.02);
  m.tensor("encoder.conv2.weight", {3, a, a}, false, 1.0 / std::sqrt(3.0 * a));
  m.tensor("encoder.conv2.bias", {1, a}, true, 0.02);
  for (int i = 0; i < sh.n_audio_layer; ++i) {
    const std::string p = "encoder.blocks." + std::to_string(i);
    m.norm(p + ".attn_ln", a);
    m.attention(p + ".attn", a);
    m.norm(p + ".mlp_ln", a);
    m.mlp(p + ".mlp", a);
  }
  m.norm("encoder.ln_post", a);

  m.tensor("decoder.positional_embedding", {t, sh.n_text_ctx}, true, 0.1);

  // The output logits are the token embeddings times the final hidden state. Left
  // uniform, they make the decoder ramble to its length limit and retry at every
  // temperature. Instead: peaked logits (one clear winner per step) and an
  // end-of-text token that wins often, so a window decodes a few tokens, like a
  // real model on short speech. The final norm's bias puts a constant component
  // along `u` in every hidden state, and the end-of-text embedding points along it.
  // Embeddings are tied (input and output): a large decoder MLP output keeps each
  // token from simply predicting itself again. Small attention outputs keep the
  // audio from dominating the MLP input (which would repeat one token forever):
  // each token then leads to a pseudo-random next one, nudged by the audio.
  const std::vector<float> u = m.random_unit(t);
  const double bias_len = sh.eot_bias, logit_sd = 12.0, eot_gain = 10.0;
  const double emb_scale = logit_sd / std::sqrt(double(t) + bias_len * bias_len);
  const double mlp_to_embedding = 20.0, gelu_rms = 0.65;
  const double mlp_gain = mlp_to_embedding * emb_scale / gelu_rms;
  const double attn_gain = sh.attn_gain * emb_scale;
  std::vector<float> emb(static_cast<std::size_t>(t) * sh.n_vocab);
  for (auto& v : emb) v = static_cast<float>(emb_scale * m.rng().normal());
  for (int32_t k = 0; k < t; ++k) emb[static_cast<std::size_t>(TOKEN_EOT) * t + k] = static_cast<float>(eot_gain * u[k]);
  m.write("decoder.token_embedding.weight", {t, sh.n_vocab}, false, emb);
  emb = {};
  for (int i = 0; i < sh.n_text_layer; ++i) {
    const std::string p = "decoder.blocks." + std::to_string(i);
    m.norm(p + ".attn_ln", t);
    m.attention(p + ".attn", t, attn_gain);
    m.norm(p + ".cross_attn_ln", t);
    m.attention(p + ".cross_attn", t, attn_gain);
    m.norm(p + ".mlp_ln", t);
    m.mlp(p + ".mlp", t, mlp_gain);
  }
  std::vector<float> ln_w(t, 1.0f), ln_b(t);
  for (int32_t k = 0; k < t; ++k) ln_b[k] = static_cast<float>(bias_len * u[k]);
  m.write("decoder.ln.weight", {t}, true, ln_w);
  m.write("decoder.ln.bias", {t}, true, ln_b);

  if (!w.ok()) {
    std::cerr << "write error on " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
