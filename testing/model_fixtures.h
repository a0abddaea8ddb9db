#pragma once
// Small model files in the exact formats the engine reads, with random weights, and
// a loopback HTTP server that serves them (with cuts, slowness and errors on demand).
#include <httplib.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/base/file_writer.h"
#include "core/models/model_format.h"

namespace orvalis::test {

// A whisper shape small enough for tests but with every tensor kind of the real one.
inline constexpr WhisperShape TINY_SHAPE{64, 8, 32, 2, 1, 8, 32, 2, 1, 80};

// A complete 16-bit whisper model file of that shape, typed as the published
// converter writes it (32-bit biases, norms and positions; 16-bit weights).
std::string make_whisper_f16(const WhisperShape& shape, unsigned seed = 1);

// A voice-activity model file in the Silero v6.2.0 ggml layout, small tensors.
std::string make_vad(unsigned seed = 1);

std::string random_bytes(std::size_t n, unsigned seed = 7);

// A disk that fills up after `budget` more bytes, for the writers handed it: short
// writes and errno ENOSPC from then on. The counter is shared by every file.
class DiskFullAfter : public FileIo {
 public:
  explicit DiskFullAfter(std::size_t budget);
  DiskFullAfter(const DiskFullAfter&) = delete;
  DiskFullAfter& operator=(const DiskFullAfter&) = delete;
  std::size_t write(std::FILE* f, const void* data, std::size_t n) override;

 private:
  std::mutex mu_;
  std::size_t left_;
};

// Serves registered files over HTTP on 127.0.0.1 (ranges handled by the server
// library) with a validator per version of each file, "If-Range" honoured as a real
// server does (a validator that no longer matches gets the whole new file, 200);
// plus "/forbidden" (403) and "/endless" (a chunked answer that never ends); any
// other path is 404.
class LoopbackServer {
 public:
  enum class Validators { etag, weak_etag, last_modified, none };

  LoopbackServer();
  ~LoopbackServer();
  // Registers the file, or a new version of it (a new validator).
  void serve(const std::string& path, std::string body);
  // Which validator the answers carry (ETag by default).
  void set_validators(Validators v);
  // The validator the answers for `path` carry now ("" when none).
  std::string validator_of(const std::string& path) const;
  std::string url(const std::string& path) const;
  int port() const { return port_; }

  // The next `times` requests for a file are cut after `after_bytes` of the file
  // (counted from the start of the file, whatever range was asked).
  void cut_next(int times, std::size_t after_bytes);
  // Delay per 16 KiB chunk sent.
  void set_chunk_delay_ms(int ms) { chunk_delay_ms_ = ms; }

  // "Range" and "If-Range" headers of every request so far ("" when none).
  std::vector<std::string> ranges_seen() const;
  std::vector<std::string> if_ranges_seen() const;
  int requests() const;

 private:
  httplib::Server srv_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mu_;
  std::map<std::string, std::string> files_;
  std::map<std::string, int> versions_;
  int next_version_ = 1;
  Validators validators_ = Validators::etag;
  std::vector<std::string> ranges_;
  std::vector<std::string> if_ranges_;
  int cuts_left_ = 0;
  std::size_t cut_after_ = 0;
  std::atomic<int> chunk_delay_ms_{0};
};

// A port on 127.0.0.1 where nothing listens.
int closed_port();

}  // namespace orvalis::test
