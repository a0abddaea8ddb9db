/*
 * Runs an in-memory imitation of the remote service's HTTP protocol on a background thread. A
 * pre-routing handler records each request and applies the test switches (delay, hold, forced
 * answer, forced status, non-JSON), and only requests it leaves unhandled reach the login, profile
 * and transcribe routes. All mutable state lives in Impl under one mutex, and its condition
 * variable wakes waiting requests when a switch changes or the service stops. start() must run
 * before any request is served, and stop(), which the destructor also calls, joins the server
 * thread.
 */
#include "testing/standin_service.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <random>
#include <set>
#include <stdexcept>

#include <httplib.h>

namespace orvalis {
namespace {

std::string lower_ascii(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Lower-cases ASCII and the Latin-1 capitals (À…Þ) of a UTF-8 text.
std::string lower_french(const std::string& s) {
  std::string out = lower_ascii(s);
  // Scans byte pairs, so a two-byte UTF-8 capital is lowered by raising its second byte: "É" (C3
  // 89) becomes "é" (C3 A9). The 0x97 byte, the multiplication sign, is left as it is.
  for (size_t i = 0; i + 1 < out.size(); ++i) {
    const auto b0 = static_cast<unsigned char>(out[i]);
    const auto b1 = static_cast<unsigned char>(out[i + 1]);
    if (b0 == 0xC3 && b1 >= 0x80 && b1 <= 0x9E && b1 != 0x97) out[i + 1] = static_cast<char>(b1 + 0x20);
  }
  return out;
}

std::string trim(const std::string& s) {
  const auto is_space = [](unsigned char c) { return std::isspace(c) != 0; };
  size_t b = 0, e = s.size();
  while (b < e && is_space(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && is_space(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes form encoding: "+" becomes a space and "%2C" becomes ",". A "%" without two hex digits
// after it, as in "%zz", is copied literally.
std::string url_decode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 &&
               hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::map<std::string, std::string> parse_form(const std::string& body) {
  std::map<std::string, std::string> fields;
  size_t pos = 0;
  // The "<=" lets a last pair with no trailing "&" be read; an empty body gives one empty pair and
  // no fields.
  while (pos <= body.size()) {
    size_t amp = body.find('&', pos);
    if (amp == std::string::npos) amp = body.size();
    const std::string pair = body.substr(pos, amp - pos);
    if (!pair.empty()) {
      const size_t eq = pair.find('=');
      const std::string name = url_decode(pair.substr(0, eq));
      const std::string value = eq == std::string::npos ? "" : url_decode(pair.substr(eq + 1));
      // emplace keeps the first value of a repeated name: "a=1&a=2&&b" yields a = "1" and b = "".
      fields.emplace(name, value);
    }
    pos = amp + 1;
  }
  return fields;
}

// Compares two secrets in a time that does not depend on where they differ.
bool constant_time_equal(const std::string& a, const std::string& b) {
  const size_t n = std::max(a.size(), b.size());
  // The length difference is folded into the result, and the shorter string is padded with zero
  // bytes, so the loop always runs over the longer length.
  unsigned diff = static_cast<unsigned>(a.size() ^ b.size());
  for (size_t i = 0; i < n; ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= static_cast<unsigned>(x ^ y);
  }
  return diff == 0;
}

std::string random_token() {
  std::random_device rd;
  static const char* hex = "0123456789abcdef";
  std::string t;
  for (int i = 0; i < 32; ++i) {
    // Each of 32 random bytes becomes two hex digits, so a token has 64 characters.
    const unsigned v = rd() & 0xFFu;
    t += hex[v >> 4];
    t += hex[v & 0xF];
  }
  return t;
}

// The replace handler turns invalid UTF-8 in the content into replacement characters, so dumping
// does not throw on it.
void answer_json(httplib::Response& res, int status, const nlohmann::ordered_json& body) {
  res.status = status;
  res.set_content(body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace),
                  "application/json");
}

void answer_detail(httplib::Response& res, int status, const std::string& detail) {
  answer_json(res, status, nlohmann::ordered_json{{"detail", detail}});
}

// Counts each start of a run of non-space characters: "  a bc " gives 2.
size_t word_count(const std::string& s) {
  size_t n = 0;
  bool in_word = false;
  for (unsigned char c : s) {
    const bool space = std::isspace(c) != 0;
    if (!space && !in_word) ++n;
    in_word = !space;
  }
  return n;
}

}  // namespace

// A linear scan that returns the first header whose name matches, ignoring ASCII case.
std::string StandinRequest::header(const std::string& name) const {
  const std::string wanted = lower_ascii(name);
  for (const auto& [k, v] : headers)
    if (lower_ascii(k) == wanted) return v;
  return {};
}

// The one mutex guards every field here; wake is notified whenever a delay, a hold or stopping
// changes, so requests that are waiting can re-check their condition.
struct StandinService::Impl {
  mutable std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;

  std::map<std::string, std::string> accounts;                 // e-mail → password
  std::map<std::string, std::string> tokens;                   // token → e-mail
  std::map<std::string, nlohmann::ordered_json> profiles;      // e-mail → profile
  bool keep_log = false;
  size_t received = 0;
  std::vector<StandinRequest> log;
  // Keyed by the request's address, which stays the same from pre-routing to the route handler of
  // that same request.
  std::map<const httplib::Request*, size_t> pending;  // requests awaiting their body

  std::map<std::string, std::chrono::milliseconds> delays;  // path ("" = all) → delay
  bool held = false;
  std::map<std::string, int> forced_status;  // path ("" = all) → status
  std::map<std::string, std::pair<int, std::string>> forced_answer;  // path → status, body
  std::set<std::string> non_json;            // paths ("" = all)
  bool omit_observation = false;
  size_t observation_size = 0;
  std::string letter;  // written instead of the echo of the dictation ("" none)
  std::string retry_after;  // the Retry-After header of every answer ("" none)

  // The switch of a path, or of every path ("").
  template <class Map>
  static auto find_switch(Map& map, const std::string& path) {
    // A path's own entry wins over the "" entry for every path, and end() means neither is set.
    auto it = map.find(path);
    return it != map.end() ? it : map.find("");
  }

  std::chrono::milliseconds delay_of(const std::string& path) {
    const auto it = find_switch(delays, path);
    return it != delays.end() ? it->second : std::chrono::milliseconds(0);
  }

  void record(const httplib::Request& req) {
    {
      std::lock_guard lock(mutex);
      ++received;
      // The count grows even when the log is off, which is how request_count() covers unlogged
      // requests.
      if (!keep_log) return;
    }
    StandinRequest rec;
    rec.method = req.method;
    rec.path = req.path;
    for (const auto& [k, v] : req.headers) {
      // Pseudo-headers that the HTTP library adds on the server side.
      if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT")
        continue;
      rec.headers.emplace_back(k, v);
    }
    rec.body = req.body;
    // The record is built outside the lock because account_of locks the same non-recursive mutex
    // itself.
    rec.account = account_of(req).value_or(std::string());
    std::lock_guard lock(mutex);
    // At this point the body has not been read yet, so the index is kept in pending for add_body
    // to fill in later.
    pending[&req] = log.size();
    log.push_back(std::move(rec));
  }

  // The body is read after the switches have applied: completes the record.
  void add_body(const httplib::Request& req) {
    std::lock_guard lock(mutex);
    const auto it = pending.find(&req);
    // Requests recorded while the log was off, or dropped by clear_requests, have no pending entry
    // and are left alone.
    if (it == pending.end()) return;
    if (it->second < log.size()) log[it->second].body = req.body;
    pending.erase(it);
  }

  // The account behind the request's bearer token, if any.
  std::optional<std::string> account_of(const httplib::Request& req) {
    const std::string auth = req.get_header_value("Authorization");
    const std::string prefix = "Bearer ";
    // The prefix must match exactly, capital B and single space included; a header shorter than
    // the prefix also fails the comparison.
    if (auth.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    std::lock_guard lock(mutex);
    const auto it = tokens.find(auth.substr(prefix.size()));
    if (it == tokens.end()) return std::nullopt;
    return it->second;
  }
};

StandinService::StandinService() : impl_(std::make_unique<Impl>()) {}

StandinService::~StandinService() { stop(); }

void StandinService::add_account(const std::string& email, const std::string& password) {
  std::lock_guard lock(impl_->mutex);
  // Setting an existing e-mail again replaces its password, and sessions already open stay valid.
  impl_->accounts[email] = password;
}

void StandinService::load_accounts_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("Impossible de lire le fichier de comptes " + path);
  std::string line;
  while (std::getline(in, line)) {
    // The file is opened in binary mode, so Windows line ends keep their "\r" until it is stripped
    // here.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string t = trim(line);
    if (t.empty() || t[0] == '#') continue;
    // The split is at the first colon, so a password may contain colons or be empty, but the
    // e-mail may not be empty.
    const size_t colon = t.find(':');
    if (colon == std::string::npos || colon == 0)
      throw std::runtime_error("Ligne de compte invalide (attendu email:mot_de_passe) dans " + path);
    add_account(t.substr(0, colon), t.substr(colon + 1));
  }
}

nlohmann::ordered_json StandinService::make_generation(
    const std::string& transcript, const std::optional<nlohmann::ordered_json>& profile,
    const std::string& letter) {
  // The transcript is trimmed before use, so surrounding spaces change neither the echoed text nor
  // the word count.
  const std::string text = trim(transcript);
  const std::string lowered = lower_french(text);
  bool follow_up = false;
  // Substring matching on the lowered text: "Patiente revue en Contrôle" sets follow_up, and so
  // does any word that contains "suivi" or "revu".
  for (const char* word : {"contrôle", "controle", "suivi", "revu"})
    if (lowered.find(word) != std::string::npos) follow_up = true;

  std::vector<std::string> signature;
  // Only non-empty string members are used, always in this order; a missing or non-object profile
  // leaves the placeholder line.
  if (profile && profile->is_object())
    for (const char* key : {"doctor_name", "specialty_title", "societies"}) {
      const auto it = profile->find(key);
      if (it != profile->end() && it->is_string() && !it->get<std::string>().empty())
        signature.push_back(it->get<std::string>());
    }
  if (signature.empty()) signature.push_back("(profil du praticien non renseigné)");

  std::string observation;
  // With a letter set, the letter replaces both the heading and the echo; the signature is still
  // appended after a blank line.
  if (letter.empty()) {
    observation += follow_up ? "CONSULTATION DE SUIVI" : "PREMIÈRE CONSULTATION";
    observation += "\n\nObservation rédigée par le service local de substitution à partir de la dictée :\n\n";
    observation += text;
  } else {
    observation += letter;
  }
  observation += "\n\n";
  for (size_t i = 0; i < signature.size(); ++i) {
    if (i) observation += "\n";
    observation += signature[i];
  }

  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["observation"] = observation;
  out["consult_type"] = follow_up ? "suivi" : "premiere";
  // For the example above, tokens_used is 4 and consult_type is "suivi".
  out["tokens_used"] = word_count(text);
  return out;
}

int StandinService::start(const std::string& host, int port) {
  // A second start without a stop throws; after a stop, the server is rebuilt from scratch.
  if (server_) throw std::runtime_error("Le service de substitution est déjà démarré.");
  {
    std::lock_guard lock(impl_->mutex);
    // Reset so that a service stopped earlier can delay and hold requests again.
    impl_->stopping = false;
  }
  auto svr = std::make_unique<httplib::Server>();
  // Bodies above this size are refused by the server library before any route runs.
  svr->set_payload_max_length(MAX_REQUEST_BODY);
  Impl* impl = impl_.get();

  // Every request is recorded on arrival; the switches apply before the body is read,
  // and the handlers complete the record with the body.
  svr->set_pre_routing_handler([impl](const httplib::Request& req, httplib::Response& res) {
    impl->record(req);
    std::unique_lock lock(impl->mutex);
    // The wait ends early only on stop or when the path's effective delay drops to 0; if a
    // path-specific delay is removed while a "" delay remains, the request still waits.
    if (const auto delay = impl->delay_of(req.path); delay.count() > 0)
      impl->wake.wait_for(lock, delay, [impl, &req] {
        return impl->stopping || impl->delay_of(req.path).count() == 0;
      });
    // The hold is checked after the delay and under the same lock, so a request waits for both in
    // turn.
    impl->wake.wait(lock, [impl] { return !impl->held || impl->stopping; });
    // Set before the forced answers are chosen, so forced and normal answers both carry the
    // header.
    if (!impl->retry_after.empty()) res.set_header("Retry-After", impl->retry_after);
    // Precedence: forced answer, then forced status, then non-JSON; the first that applies ends
    // the request without running its route.
    if (const auto answer = Impl::find_switch(impl->forced_answer, req.path);
        answer != impl->forced_answer.end()) {
      const auto [status, body] = answer->second;
      lock.unlock();
      res.status = status;
      if (!body.empty()) res.set_content(body, "application/json");
      return httplib::Server::HandlerResponse::Handled;
    }
    auto forced = Impl::find_switch(impl->forced_status, req.path);
    if (forced != impl->forced_status.end() && forced->second != 0) {
      const int status = forced->second;
      lock.unlock();
      answer_detail(res, status, "Statut imposé par le service de substitution");
      return httplib::Server::HandlerResponse::Handled;
    }
    // Unlike the other switches, the non-JSON set is checked by exact path or "", not through
    // find_switch.
    if (impl->non_json.count(req.path) || impl->non_json.count("")) {
      lock.unlock();
      res.status = 200;
      res.set_content("<html><body>Pas du JSON</body></html>", "text/html");
      return httplib::Server::HandlerResponse::Handled;
    }
    // Returning releases the lock, and the request continues to its route handler.
    return httplib::Server::HandlerResponse::Unhandled;
  });

  svr->Post("/auth/login", [impl](const httplib::Request& req, httplib::Response& res) {
    impl->add_body(req);
    // Expects a URL-encoded form body; missing fields give 422 before any account lookup.
    const auto form = parse_form(req.body);
    const auto user = form.find("username");
    const auto pass = form.find("password");
    if (user == form.end() || pass == form.end()) {
      answer_detail(res, 422, "Champs username et password attendus");
      return;
    }
    std::lock_guard lock(impl->mutex);
    const auto account = impl->accounts.find(user->second);
    // Unknown accounts are compared too, so that timing tells nothing.
    const std::string expected = account != impl->accounts.end() ? account->second : std::string(16, '\x01');
    // The filler password can never log in, because ok also requires that the account exists.
    const bool ok = constant_time_equal(pass->second, expected) && account != impl->accounts.end();
    if (!ok) {
      answer_detail(res, 401, "Identifiants invalides");
      return;
    }
    // Every successful login adds a new token, and earlier tokens for the same account stay valid.
    const std::string token = random_token();
    impl->tokens[token] = user->second;
    answer_json(res, 200, nlohmann::ordered_json{{"access_token", token}, {"token_type", "bearer"}});
  });

  svr->Get("/user/profile", [impl](const httplib::Request& req, httplib::Response& res) {
    impl->add_body(req);
    const auto who = impl->account_of(req);
    if (!who) return answer_detail(res, 401, "Session invalide ou expirée");
    std::lock_guard lock(impl->mutex);
    const auto it = impl->profiles.find(*who);
    // A valid session without a stored profile gets 404, not an empty object.
    if (it == impl->profiles.end()) return answer_detail(res, 404, "Profil introuvable");
    answer_json(res, 200, it->second);
  });

  svr->Post("/user/profile", [impl](const httplib::Request& req, httplib::Response& res) {
    impl->add_body(req);
    const auto who = impl->account_of(req);
    if (!who) return answer_detail(res, 401, "Session invalide ou expirée");
    // Parsing without exceptions returns a discarded value on invalid JSON, which is rejected just
    // below.
    auto body = nlohmann::ordered_json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object())
      return answer_detail(res, 422, "Profil JSON attendu");
    std::lock_guard lock(impl->mutex);
    // The whole stored profile is replaced by the body, not merged into it.
    impl->profiles[*who] = body;
    answer_json(res, 200, body);
  });

  svr->Post("/api/transcribe", [impl](const httplib::Request& req, httplib::Response& res) {
    impl->add_body(req);
    const auto who = impl->account_of(req);
    if (!who) return answer_detail(res, 401, "Session invalide ou expirée");
    auto body = nlohmann::ordered_json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object() || !body.contains("transcription") ||
        !body["transcription"].is_string())
      return answer_detail(res, 422, "Membre \"transcription\" attendu");
    std::optional<nlohmann::ordered_json> profile;
    bool omit = false;
    size_t size = 0;
    std::string letter;
    {
      // The switches and profile are copied under the lock, so the generation itself runs
      // unlocked.
      std::lock_guard lock(impl->mutex);
      const auto it = impl->profiles.find(*who);
      if (it != impl->profiles.end()) profile = it->second;
      omit = impl->omit_observation;
      size = impl->observation_size;
      letter = impl->letter;
    }
    auto out = make_generation(body["transcription"].get<std::string>(), profile, letter);
    // Padding uses dots: with a size of 10 and a 4-byte observation, 6 dots are appended. Text
    // already that long or longer is left unchanged.
    if (auto& obs = out["observation"].get_ref<std::string&>(); obs.size() < size)
      obs.append(size - obs.size(), '.');
    // The observation is dropped after padding, so the other members are still sent.
    if (omit) out.erase("observation");
    answer_json(res, 200, out);
  });

  // bind_to_any_port returns the chosen port or -1; for an explicit port, the boolean result is
  // mapped to that port or -1.
  const int bound = port == 0 ? svr->bind_to_any_port(host) : (svr->bind_to_port(host, port) ? port : -1);
  if (bound <= 0)
    throw std::runtime_error("Impossible d'écouter sur " + host + ":" + std::to_string(port));
  host_ = host;
  port_ = bound;
  httplib::Server* raw = svr.get();
  server_ = std::move(svr);
  // The thread only runs the accept loop; the socket was bound above, so port_ is already valid.
  thread_ = std::thread([raw] { raw->listen_after_bind(); });
  // stop() only reaches a server that is already running: wait for the accept loop.
  while (!raw->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return port_;
}

void StandinService::stop() {
  // Calling stop without a running server does nothing, so the destructor can always call it.
  if (!server_) return;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  // Wakes requests waiting on a delay or hold so they finish before the server shuts down;
  // otherwise those handlers would keep their worker threads busy during the join.
  impl_->wake.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
  server_.reset();
  port_ = 0;
}

std::string StandinService::base_url() const {
  const bool v6 = host_.find(':') != std::string::npos;
  return "http://" + (v6 ? "[" + host_ + "]" : host_) + ":" + std::to_string(port_);
}

void StandinService::set_delay(std::chrono::milliseconds delay, const std::string& path) {
  {
    std::lock_guard lock(impl_->mutex);
    // A zero or negative delay removes the path's entry, and requests to that path then fall back
    // to the "" delay, if one is set.
    if (delay.count() > 0)
      impl_->delays[path] = delay;
    else
      impl_->delays.erase(path);
  }
  // Requests already waiting re-check their delay, and end their wait once it has become 0.
  impl_->wake.notify_all();
}

void StandinService::set_forced_answer(int status, const std::string& body, const std::string& path) {
  std::lock_guard lock(impl_->mutex);
  // Status 0 removes the entry, so a path-specific forced answer can be cleared while a "" one
  // still applies.
  if (status == 0)
    impl_->forced_answer.erase(path);
  else
    impl_->forced_answer[path] = {status, body};
}

void StandinService::set_request_log(bool on) {
  std::lock_guard lock(impl_->mutex);
  impl_->keep_log = on;
}

void StandinService::set_held(bool held) {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->held = held;
  }
  // Releasing wakes every held request at once.
  impl_->wake.notify_all();
}

void StandinService::set_forced_status(int status, const std::string& path) {
  std::lock_guard lock(impl_->mutex);
  // Removing a path's status lets the "" status, if set, apply to that path again.
  if (status == 0)
    impl_->forced_status.erase(path);
  else
    impl_->forced_status[path] = status;
}

void StandinService::set_non_json(bool on, const std::string& path) {
  std::lock_guard lock(impl_->mutex);
  if (on)
    impl_->non_json.insert(path);
  else
    impl_->non_json.erase(path);
}

void StandinService::set_retry_after(const std::string& value) {
  std::lock_guard lock(impl_->mutex);
  impl_->retry_after = value;
}

void StandinService::set_omit_observation(bool on) {
  std::lock_guard lock(impl_->mutex);
  impl_->omit_observation = on;
}

void StandinService::set_letter(const std::string& letter) {
  std::lock_guard lock(impl_->mutex);
  impl_->letter = letter;
}

void StandinService::set_observation_size(size_t bytes) {
  std::lock_guard lock(impl_->mutex);
  impl_->observation_size = bytes;
}

void StandinService::revoke_tokens() {
  std::lock_guard lock(impl_->mutex);
  // Every bearer request then gets 401 until the client logs in again and receives a new token.
  impl_->tokens.clear();
}

std::vector<StandinRequest> StandinService::requests() const {
  std::lock_guard lock(impl_->mutex);
  // Returns a copy, so the caller can read it while new requests keep arriving.
  return impl_->log;
}

size_t StandinService::request_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->received;
}

void StandinService::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  impl_->received = 0;
  impl_->log.clear();
  // pending is cleared too, so requests still in flight do not write their bodies into the new log
  // at old indices.
  impl_->pending.clear();
}

std::optional<nlohmann::ordered_json> StandinService::stored_profile(const std::string& email) const {
  std::lock_guard lock(impl_->mutex);
  const auto it = impl_->profiles.find(email);
  if (it == impl_->profiles.end()) return std::nullopt;
  // Returns a copy of the profile as stored by the last POST for that account.
  return it->second;
}

}  // namespace orvalis
