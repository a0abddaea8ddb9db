#pragma once
// A local stand-in for the remote service, for development, tests and demos. It
// speaks the same protocol as the real service ("/auth/login", "/user/profile",
// "/api/transcribe") over plain HTTP on a loopback address, keeps accounts,
// tokens and profiles in memory, and writes a simple deterministic observation.
// It is not the real service: it only answers in the same form. Request bodies larger
// than MAX_REQUEST_BODY are refused (413) unread, and the requests' contents (with
// their passwords and tokens) are kept only when a test turns the log on.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace httplib {
class Server;
}

namespace orvalis {

struct StandinRequest {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;  // as received
  std::string body;
  // The e-mail address of the session whose token the request carried, when it
  // arrived ("" without a known token).
  std::string account;
  // The first value of a header (case-insensitive name), or "".
  std::string header(const std::string& name) const;
};

class StandinService {
 public:
  static constexpr size_t MAX_REQUEST_BODY = size_t{1} << 20;

  StandinService();
  ~StandinService();  // stops the service
  StandinService(const StandinService&) = delete;
  StandinService& operator=(const StandinService&) = delete;

  // Accounts (e-mail → password). May be changed while running.
  void add_account(const std::string& email, const std::string& password);
  // Reads "email:password" lines (blank lines and lines starting with # skipped).
  // Throws std::runtime_error when the file cannot be read.
  void load_accounts_file(const std::string& path);

  // Starts listening on host:port (port 0: any free port) and returns the port.
  // Throws std::runtime_error when the address cannot be bound.
  int start(const std::string& host = "127.0.0.1", int port = 0);
  void stop();
  int port() const { return port_; }
  std::string base_url() const;  // "http://host:port"

  // ---- Switches for tests and demos; "" as path means every endpoint ----
  // Wait this long before answering. Cut short by stop(), and for the requests
  // already waiting by setting the path's delay back to 0.
  void set_delay(std::chrono::milliseconds delay, const std::string& path = "");
  // While held, every request waits after its arrival (it is already counted in
  // the requests) until released, or until stop().
  void set_held(bool held);
  // Answer every request to the path with this status (0: normal answers).
  void set_forced_status(int status, const std::string& path = "");
  // Answer every request to the path with this status and this exact body (status
  // 0: normal answers); the request is not acted on.
  void set_forced_answer(int status, const std::string& body, const std::string& path = "");
  // Answer 200 with a body that is not JSON.
  void set_non_json(bool on, const std::string& path = "");
  // Every answer carries this Retry-After header ("" for none).
  void set_retry_after(const std::string& value);
  // "/api/transcribe" answers without the member "observation".
  void set_omit_observation(bool on);
  // "/api/transcribe" pads its observation to at least this many bytes (0: as
  // written), for answers far larger than any letter.
  void set_observation_size(size_t bytes);
  // "/api/transcribe" writes this letter, then the doctor's signature, instead of
  // its echo of the dictation ("": the echo); the consultation type still follows
  // the dictation.
  void set_letter(const std::string& letter);
  // Drops every issued token (every session then answers 401).
  void revoke_tokens();

  // ---- Inspection ----
  // Keeps each request's method, path, headers and body from now on (off at first).
  void set_request_log(bool on);
  std::vector<StandinRequest> requests() const;  // the kept requests
  size_t request_count() const;  // every request received, kept or not
  void clear_requests();
  std::optional<nlohmann::ordered_json> stored_profile(const std::string& email) const;

  // The observation the service writes for a transcript and a stored profile
  // (or none), with the letter set by set_letter (or ""): deterministic, for checks.
  static nlohmann::ordered_json make_generation(const std::string& transcript,
                                                const std::optional<nlohmann::ordered_json>& profile,
                                                const std::string& letter = "");

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::string host_;
  int port_ = 0;
};

}  // namespace orvalis
