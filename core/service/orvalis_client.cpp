#include "core/service/orvalis_client.h"

#include <QCryptographicHash>
#include <QString>
#include <cstdlib>
#include <iostream>

#include "core/service/settings_store.h"
#include "core/base/system_error_text.h"
#include "core/base/file_writer.h"
#include "core/base/text_util.h"

#ifndef ORVALIS_DEFAULT_SERVER_URL
#define ORVALIS_DEFAULT_SERVER_URL "https://api.orvalis.fr"
#endif

namespace orvalis {
namespace {

std::string strip_trailing_slashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// Whether the JSON text opens more than `limit` arrays or objects inside one another
// (brackets inside strings do not count). Linear, without recursion.
bool nested_deeper_than(const std::string& body, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : body) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}


// Texts sent to the service must be valid JSON strings: bytes that are not UTF-8
// become U+FFFD rather than failing the call.
std::string json_body(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

bool is_error_status(long status) { return status >= 400 && status <= 599; }

}  // namespace

std::string account_id_for_email(const std::string& email) {
  const QString key = QString::fromStdString(strip_ws(email)).toLower();
  if (key.isEmpty()) return {};
  const QByteArray digest = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex();
  return digest.left(16).toStdString();
}

OtherAccountError::OtherAccountError()
    : std::runtime_error(
          "Cette consultation appartient à un autre compte : sa lettre attend la connexion du médecin qui "
          "l'a dictée.") {}

std::string SERVER_URL() { return strip_trailing_slashes(ORVALIS_DEFAULT_SERVER_URL); }

nlohmann::ordered_json parse_service_answer(const std::string& body) {
  // The parser itself does not recurse, but copying, comparing and writing a value
  // do: an answer nested a few hundred thousand levels deep would overflow the stack.
  if (nested_deeper_than(body, MAX_ANSWER_DEPTH))
    throw InvalidResponseError("Réponse du service illisible (JSON trop imbriqué).");
  auto parsed = nlohmann::ordered_json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded())
    throw InvalidResponseError("Réponse du service illisible (JSON invalide).");
  return parsed;
}

OrvalisClient::OrvalisClient(std::filesystem::path config_file, std::shared_ptr<CredentialStore> store,
                             std::string server_url, FileIo& io)
    : config_file_(std::move(config_file)), io_(io), store_(std::move(store)) {
  if (config_file_.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(config_file_.parent_path(), ec);
    if (ec)
      throw std::runtime_error("Impossible de créer le dossier " +
                               path_utf8(config_file_.parent_path()) + " : " + system_error_fr(ec));
  }
  _load_saved_session();
  server_url_ = strip_trailing_slashes(std::move(server_url));
}

// ---- Session and storage ----

void OrvalisClient::_load_saved_session() {
  std::optional<std::string> stored;
  try {
    stored = store_->read();
  } catch (...) {
    return;  // no store, access refused, anything else: start without a session
  }
  const auto email = read_setting(config_file_, "email");
  std::lock_guard lock(lock_);
  _token = std::move(stored);
  account_ = _token ? account_id_for_email(email && email->is_string() ? email->get<std::string>() : "") : "";
}

void OrvalisClient::_save_session(const std::string& token) {
  try {
    store_->write(token);
  } catch (const CredentialStoreError& e) {
    if (!e.unavailable()) throw;
    // No credential store on this system: the session lasts for this run only, and
    // the token is written nowhere else.
    journal(AUTH_NO_KEYCHAIN_LINE);
  }
}

void OrvalisClient::_clear_session() {
  std::lock_guard session(session_mutex_);
  clear_session_locked();
}

void OrvalisClient::clear_session_if_held(const std::string& carried) {
  std::lock_guard session(session_mutex_);
  {
    std::lock_guard lock(lock_);
    // A newer login replaced the token this request carried: that session is not
    // the one the service refused.
    if (!_token || *_token != carried) return;
  }
  clear_session_locked();
}

void OrvalisClient::clear_session_locked() {
  delete_session_entry();
  delete_settings_file(config_file_);  // a failure stops here: the token stays held
  std::lock_guard lock(lock_);
  _token.reset();
  account_.clear();
}

void OrvalisClient::delete_session_entry() {
  try {
    store_->remove();
  } catch (...) {
  }
}

void OrvalisClient::remember_email(const std::string& email) {
  try {
    if (config_file_.has_parent_path()) {
      std::error_code ec;
      std::filesystem::create_directories(config_file_.parent_path(), ec);
      if (ec) throw std::runtime_error("Impossible de créer le dossier des réglages : " + system_error_fr(ec));
    }
    write_setting(io_, config_file_, "email", email);
  } catch (const std::exception& e) {
    delete_session_entry();
    journal(std::string("[Auth] Adresse du compte non enregistrée (") + e.what() +
            ") : la session vaut jusqu'à la fermeture d'Orvalis.");
  }
}

void OrvalisClient::logout() { _clear_session(); }

// ---- State ----

std::optional<std::string> OrvalisClient::token() const {
  std::lock_guard lock(lock_);
  return _token;
}

bool OrvalisClient::is_authenticated() const {
  std::lock_guard lock(lock_);
  return _token.has_value() && !_token->empty();
}

std::string OrvalisClient::session_account() const {
  std::lock_guard lock(lock_);
  return account_;
}

std::optional<ProfileRecord> OrvalisClient::profile() const {
  std::lock_guard lock(lock_);
  return _profile;
}

std::string OrvalisClient::server_url() const {
  std::lock_guard lock(lock_);
  return server_url_;
}

void OrvalisClient::set_server_url(const std::string& url) {
  std::lock_guard lock(lock_);
  server_url_ = strip_trailing_slashes(url);
}

void OrvalisClient::set_timeouts(const ClientTimeouts& t) {
  std::lock_guard lock(lock_);
  timeouts_ = t;
}

ClientTimeouts OrvalisClient::timeouts() const {
  std::lock_guard lock(lock_);
  return timeouts_;
}

void OrvalisClient::set_journal(JournalSink sink) {
  std::lock_guard lock(lock_);
  journal_ = std::move(sink);
}

void OrvalisClient::set_answer_listener(std::function<void()> listener) {
  std::lock_guard lock(lock_);
  answer_listener_ = std::move(listener);
}

void OrvalisClient::set_login_listener(std::function<void()> listener) {
  std::lock_guard lock(lock_);
  login_listener_ = std::move(listener);
}

void OrvalisClient::notify(const std::function<void()>& member) const {
  std::function<void()> listener;
  {
    std::lock_guard lock(lock_);
    listener = member;
  }
  if (listener) listener();
}

void OrvalisClient::answered() const { notify(answer_listener_); }

void OrvalisClient::journal(const std::string& line) const {
  JournalSink sink;
  {
    std::lock_guard lock(lock_);
    sink = journal_;
  }
  if (sink)
    sink(line);
  else
    std::cerr << line << std::endl;
}

HttpResponse OrvalisClient::send(HttpRequest::Method method, const std::string& path,
                                 std::string body, const std::string& content_type,
                                 std::chrono::milliseconds timeout,
                                 const std::optional<std::string>& bearer, std::stop_token stop) const {
  HttpRequest req;
  req.method = method;
  req.url = server_url() + path;
  req.body = std::move(body);
  req.content_type = content_type;
  req.timeout = timeout;
  if (bearer) req.headers.push_back("Authorization: Bearer " + *bearer);
  req.stop = std::move(stop);
  return http_send(req);
}

// ---- Service calls ----

void OrvalisClient::check_session_answer(const HttpResponse& resp, const std::string& carried) {
  if (resp.status == 401) {  // the service no longer knows the session
    clear_session_if_held(carried);
    throw AuthError(AUTH_SESSION_EXPIRED);
  }
  if (is_error_status(resp.status)) throw HttpStatusError(resp.status, resp.retry_after);
}

void OrvalisClient::login(const std::string& email, const std::string& password) {
  const ClientTimeouts t = timeouts();
  const HttpResponse resp =
      send(HttpRequest::Method::post, "/auth/login",
           form_encode({{"username", email}, {"password", password}}),
           "application/x-www-form-urlencoded", t.login, std::nullopt);
  if (resp.status == 401) throw AuthError(AUTH_WRONG_CREDENTIALS);
  if (is_error_status(resp.status)) throw HttpStatusError(resp.status);

  const auto answer = parse_service_answer(resp.body);
  const auto it = answer.is_object() ? answer.find("access_token") : answer.end();
  if (it == answer.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
    throw InvalidResponseError("Réponse de connexion invalide : aucun jeton de session.");
  const std::string& new_token = it->get_ref<const std::string&>();
  for (unsigned char c : new_token)
    if (c < 0x20 || c == 0x7f)
      throw InvalidResponseError("Réponse de connexion invalide : jeton de session malformé.");

  {
    std::lock_guard session(session_mutex_);
    {
      std::lock_guard lock(lock_);
      _token = new_token;
      account_ = account_id_for_email(email);
    }
    _save_session(new_token);
  }
  answered();
  notify(login_listener_);
}

std::optional<ProfileRecord> OrvalisClient::get_profile() {
  const auto held = token();
  if (held && !held->empty()) {
    try {
      const ClientTimeouts t = timeouts();
      const HttpResponse resp =
          send(HttpRequest::Method::get, "/user/profile", {}, {}, t.get_profile, held);
      if (resp.status == 404) return std::nullopt;
      if (resp.status == 200) {
        auto received = parse_service_answer(resp.body);
        if (received.is_object()) {
          answered();
          {
            std::lock_guard lock(lock_);
            _profile = received;
          }
          keep_local_profile(received);
          return received;
        }
      }
      // Any other status (401 included): the local copy answers; the session stays.
    } catch (...) {
      // Unreachable service, time-out, unreadable answer: the local copy answers,
      // nothing is reported.
    }
  }
  auto local = read_setting(config_file_, "profile");
  if (local && local->is_object()) return local;
  return std::nullopt;
}

// The profile the service gave is the doctor's whatever the disk says: a settings
// file that cannot be written (a full disk) must not make a first login look like
// an account without a profile, whose set-up form would then replace the doctor's
// own profile on the service. The journal says the local copy was not kept.
void OrvalisClient::keep_local_profile(const ProfileRecord& received) const {
  try {
    write_setting(io_, config_file_, "profile", received);
  } catch (const std::exception& e) {
    journal(std::string("[Profil] Copie locale du profil non enregistrée : ") + e.what());
  }
}

nlohmann::ordered_json OrvalisClient::save_profile(const ProfileRecord& profile) {
  const auto held = token();
  if (!held || held->empty()) throw AuthError(AUTH_NOT_AUTHENTICATED);
  const ClientTimeouts t = timeouts();
  const HttpResponse resp = send(HttpRequest::Method::post, "/user/profile", json_body(profile),
                                 "application/json", t.save_profile, held);
  check_session_answer(resp, *held);
  answered();
  {
    std::lock_guard lock(lock_);
    _profile = profile;
  }
  write_setting(io_, config_file_, "profile", profile);
  // No caller reads the answer: a success without a body (204, or 200 with nothing
  // in it) is a success.
  if (resp.body.find_first_not_of(" \t\r\n") == std::string::npos) return nlohmann::ordered_json();
  return parse_service_answer(resp.body);
}

GenerationResult OrvalisClient::call_transcribe(const std::string& transcript, const std::string& account,
                                                std::stop_token stop) {
  std::optional<std::string> held;
  {
    std::lock_guard lock(lock_);
    if (!account.empty() && _token && account_ != account) throw OtherAccountError();
    held = _token;
  }
  if (!held || held->empty()) throw AuthError(AUTH_NOT_AUTHENTICATED);
  const ClientTimeouts t = timeouts();
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["transcription"] = transcript;
  const HttpResponse resp = send(HttpRequest::Method::post, "/api/transcribe", json_body(body),
                                 "application/json", t.transcribe, held, std::move(stop));
  check_session_answer(resp, *held);
  auto answer = parse_service_answer(resp.body);
  if (!answer.is_object())
    throw InvalidResponseError("Réponse du service illisible (objet JSON attendu).");
  answered();
  return answer;
}

}  // namespace orvalis
