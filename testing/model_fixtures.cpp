#include "testing/model_fixtures.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "ggml.h"

namespace orvalis::test {

namespace {
template <class T>
void put(std::string& out, T v) {
  // Appends the raw bytes of v in the machine's own byte order.
  out.append(reinterpret_cast<const char*>(&v), sizeof v);
}
// Header layout: dimension count, name length, type, each dimension, then the name bytes with no
// terminator; the caller appends the tensor data.
void put_tensor_header(std::string& out, const std::string& name, const std::vector<std::int32_t>& ne, std::int32_t type) {
  put<std::int32_t>(out, static_cast<std::int32_t>(ne.size()));
  put<std::int32_t>(out, static_cast<std::int32_t>(name.size()));
  put<std::int32_t>(out, type);
  for (auto n : ne) put<std::int32_t>(out, n);
  out += name;
}
}  // namespace

// Layout: magic, the raw bytes of the WhisperShape, file type, a mel filter table of n_mels ×
// n_fft floats, a vocabulary of at most 50 words named tok0, tok1 and so on (n_vocab 10 gives 10
// words), then every tensor of the layout. One generator feeds all values, so the same seed gives
// the same bytes.
std::string make_whisper_f16(const WhisperShape& s, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-0.2f, 0.2f);
  std::string out;
  put<std::uint32_t>(out, GGML_FILE_MAGIC_NUMBER);
  put(out, s);
  put<std::int32_t>(out, 1);  // f16
  const std::int32_t n_fft = 201;
  put<std::int32_t>(out, s.n_mels);
  put<std::int32_t>(out, n_fft);
  for (int i = 0; i < s.n_mels * n_fft; ++i) put<float>(out, dist(rng));
  const std::int32_t words = std::min<std::int32_t>(s.n_vocab, 50);
  put<std::int32_t>(out, words);
  for (int i = 0; i < words; ++i) {
    const std::string w = "tok" + std::to_string(i);
    put<std::uint32_t>(out, static_cast<std::uint32_t>(w.size()));
    out += w;
  }
  for (const auto& t : whisper_tensor_layout(s)) {
    // One-dimensional tensors and the four named ones are stored as F32, every other tensor as
    // F16.
    const bool f32 = t.ne.size() < 2 || t.name == "encoder.conv1.bias" || t.name == "encoder.conv2.bias" ||
                     t.name == "encoder.positional_embedding" || t.name == "decoder.positional_embedding";
    put_tensor_header(out, t.name, t.ne, f32 ? GGML_TYPE_F32 : GGML_TYPE_F16);
    std::int64_t n = 1;
    // Element count is the product of the dimensions: ne {4, 3} writes 12 values.
    for (auto d : t.ne) n *= d;
    for (std::int64_t i = 0; i < n; ++i) {
      if (f32) {
        put<float>(out, dist(rng));
      } else {
        put<ggml_fp16_t>(out, ggml_fp32_to_fp16(dist(rng)));
      }
    }
  }
  return out;
}

std::string make_vad(unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-1.f, 1.f);
  std::string out;
  put<std::uint32_t>(out, GGML_FILE_MAGIC_NUMBER);
  const std::string name = "silero-16k";
  put<std::int32_t>(out, static_cast<std::int32_t>(name.size()));
  out += name;
  // The three groups of header integers are written exactly as listed.
  for (std::int32_t v : {6, 2, 0, 512, 64, 4}) put(out, v);
  for (std::int32_t v : {129, 128, 3, 128, 64, 3, 64, 64, 3, 64, 128, 3}) put(out, v);
  for (std::int32_t v : {128, 128, 128, 1}) put(out, v);
  std::vector<std::string> names;
  for (int i = 0; i < 4; ++i) {
    names.push_back("_model.encoder." + std::to_string(i) + ".reparam_conv.weight");
    names.push_back("_model.encoder." + std::to_string(i) + ".reparam_conv.bias");
  }
  for (const char* n : {"_model.decoder.rnn.weight_ih", "_model.decoder.rnn.weight_hh", "_model.decoder.rnn.bias_ih",
                        "_model.decoder.rnn.bias_hh", "_model.decoder.decoder.2.weight", "_model.decoder.decoder.2.bias",
                        "_model.stft.forward_basis_buffer"}) {
    names.push_back(n);
  }
  // 15 tensors (eight encoder ones and seven others), each with dimensions {4, 2} and so 8 floats.
  for (const auto& n : names) {
    put_tensor_header(out, n, {4, 2}, GGML_TYPE_F32);
    for (int i = 0; i < 8; ++i) put<float>(out, dist(rng));
  }
  return out;
}

std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  // Keeps only the low byte of each draw.
  for (auto& c : s) c = static_cast<char>(rng() & 0xff);
  return s;
}

DiskFullAfter::DiskFullAfter(std::size_t budget) : left_(budget) {}

std::size_t DiskFullAfter::write(std::FILE* f, const void* data, std::size_t n) {
  std::size_t k;
  {
    std::lock_guard lock(mu_);
    // The budget is shared by every call and every thread: with a budget of 10, writes of 6 and 6
    // write 6, then 4 with errno set to ENOSPC, and every later call writes 0.
    k = std::min(n, left_);
    left_ -= k;
  }
  const std::size_t written = k ? std::fwrite(data, 1, k, f) : 0;
  // Set after fwrite so fwrite cannot overwrite it; the return is what fwrite actually wrote,
  // which can be less than k.
  if (k < n) errno = ENOSPC;
  return written;
}

namespace {

// A quoted strong tag: version 3 gives "v3" in double quotes.
std::string etag_of(int version) { return "\"v" + std::to_string(version) + "\""; }

// A distinct date per version (the day of January 2025).
std::string date_of(int version) {
  // Wraps every 28 versions, so dates differ only within 28 consecutive versions: versions 0 and
  // 28 both give day 1, written "01".
  const int day = version % 28 + 1;
  return std::string("Wed, ") + (day < 10 ? "0" : "") + std::to_string(day) + " Jan 2025 10:00:00 GMT";
}

}  // namespace

LoopbackServer::LoopbackServer() {
  srv_.Get("/forbidden", [](const httplib::Request&, httplib::Response& res) {
    res.status = 403;
    res.set_content("<html>Access denied</html>", "text/html");
  });
  // The provider always writes another 16 KiB of zeros and never ends the body; it stops only when
  // sink.write fails.
  srv_.Get("/endless", [](const httplib::Request&, httplib::Response& res) {
    auto chunk = std::make_shared<std::string>(16 * 1024, '\0');
    res.set_chunked_content_provider("application/octet-stream", [chunk](std::size_t, httplib::DataSink& sink) {
      return sink.write(chunk->data(), chunk->size());  // until the client hangs up
    });
  });
  srv_.Get(R"(/files/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
    std::string body;
    bool cut = false;
    std::size_t cut_after = 0;
    {
      std::lock_guard lock(mu_);
      // Recorded before the lookup, so a 404 also counts in ranges_seen and requests(); an absent
      // header is recorded as an empty string.
      ranges_.push_back(req.get_header_value("Range"));
      if_ranges_.push_back(req.get_header_value("If-Range"));
      const auto it = files_.find(req.matches[1]);
      if (it == files_.end()) {
        res.status = 404;
        res.set_content("not found", "text/plain");
        return;
      }
      body = it->second;
      const int version = versions_[req.matches[1]];
      std::string current;
      // With a weak tag or no validator, current stays empty, so any If-Range drops the range.
      switch (validators_) {
        case Validators::etag: current = etag_of(version); res.set_header("ETag", current); break;
        case Validators::weak_etag: res.set_header("ETag", "W/" + etag_of(version)); break;
        case Validators::last_modified: current = date_of(version); res.set_header("Last-Modified", current); break;
        case Validators::none: break;
      }
      // If-Range: the range only for the version the client names; a strong match.
      if (req.has_header("If-Range") && (current.empty() || req.get_header_value("If-Range") != current)) {
        // The server library applies req.ranges after this handler; the request object
        // is the library's own (not const), so the range is dropped here, as a server
        // honouring If-Range does.
        const_cast<httplib::Request&>(req).ranges.clear();
      }
      // Decided once per request under the lock, so exactly cuts_left_ responses are cut.
      if (cuts_left_ > 0) {
        --cuts_left_;
        cut = true;
        cut_after = cut_after_;
      }
    }
    auto data = std::make_shared<std::string>(std::move(body));
    res.set_content_provider(data->size(), "application/octet-stream",
                             [this, data, cut, cut_after](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               // Returning false ends the response at cut_after: with 40000,
                               // chunks of 16384, 16384 and 7232 bytes are sent, then the
                               // connection is cut.
                               if (cut && offset >= cut_after) return false;
                               std::size_t n = std::min<std::size_t>(length, 16 * 1024);
                               if (cut) n = std::min(n, cut_after - offset);
                               // Read at each chunk, so a delay set mid-download takes effect on
                               // the next chunk.
                               if (const int ms = chunk_delay_ms_.load()) {
                                 std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                               }
                               return sink.write(data->data() + offset, n);
                             });
  });
  // The system picks a free port on the loopback address; listening then runs on thread_.
  port_ = srv_.bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { srv_.listen_after_bind(); });
  // stop() only reaches a server that is already listening.
  while (!srv_.is_running()) std::this_thread::yield();
}

LoopbackServer::~LoopbackServer() {
  // stop() ends listen_after_bind, after which the thread can be joined.
  srv_.stop();
  thread_.join();
}

void LoopbackServer::serve(const std::string& path, std::string body) {
  std::lock_guard lock(mu_);
  // Every call takes a new version, even for a path already served, so replaced content gets a new
  // validator.
  files_[path] = std::move(body);
  versions_[path] = next_version_++;
}

void LoopbackServer::set_validators(Validators v) {
  std::lock_guard lock(mu_);
  validators_ = v;
}

std::string LoopbackServer::validator_of(const std::string& path) const {
  std::lock_guard lock(mu_);
  const auto it = versions_.find(path);
  if (it == versions_.end()) return {};
  // A weak tag and no validator both give an empty string.
  switch (validators_) {
    case Validators::etag: return etag_of(it->second);
    case Validators::last_modified: return date_of(it->second);
    default: return {};
  }
}

std::vector<std::string> LoopbackServer::if_ranges_seen() const {
  std::lock_guard lock(mu_);
  return if_ranges_;
}

std::string LoopbackServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void LoopbackServer::cut_next(int times, std::size_t after_bytes) {
  std::lock_guard lock(mu_);
  // Replaces any earlier count rather than adding to it.
  cuts_left_ = times;
  cut_after_ = after_bytes;
}

std::vector<std::string> LoopbackServer::ranges_seen() const {
  std::lock_guard lock(mu_);
  return ranges_;
}

int LoopbackServer::requests() const {
  std::lock_guard lock(mu_);
  // Counts only requests under /files/, each entry of ranges_ being one of them.
  return static_cast<int>(ranges_.size());
}

}  // namespace orvalis::test
