#pragma once
// The service client: the program's only link to the remote service. It holds the
// session token (kept between runs in the operating system's credential store) and
// the practitioner profile last exchanged with the service, and keeps the local
// settings file in step.
//
// Thread use: login, get_profile and save_profile run on the UI thread;
// call_transcribe runs on worker threads and may clear the session after a 401 for
// the token it carried. The token and the profile sit under one lock, held only for
// the access itself: never across a request, a credential-store call or a file
// operation. A second lock orders the session's changes (login, clearing) and is
// held across their store and file calls, never across a request.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>

#include <nlohmann/json.hpp>

#include "core/base/file_writer.h"
#include "core/service/credential_store.h"
#include "core/net/http.h"

namespace orvalis {

inline constexpr const char* APP_NAME = "Orvalis";        // credential-store service name
inline constexpr const char* SESSION_ACCOUNT = "session";  // credential-store account name

inline constexpr const char* AUTH_WRONG_CREDENTIALS = "Email ou mot de passe incorrect";
inline constexpr const char* AUTH_NOT_AUTHENTICATED = "Non authentifié";
inline constexpr const char* AUTH_SESSION_EXPIRED = "Session expirée — reconnectez-vous";

// Journal line written when the system has no usable credential store.
inline constexpr const char* AUTH_NO_KEYCHAIN_LINE =
    "[Auth] Trousseau système indisponible — session non mémorisée.";

// The service's base URL chosen at build time, without a trailing slash (the
// program takes ORVALIS_SERVER_URL instead when the environment sets it).
std::string SERVER_URL();

// The deepest nesting of arrays and objects accepted in an answer; the service's
// answers are flat objects.
inline constexpr std::size_t MAX_ANSWER_DEPTH = 32;

// An answer body read as JSON. Throws InvalidResponseError ("Réponse du service
// illisible …") when it is not JSON or is nested deeper than MAX_ANSWER_DEPTH.
nlohmann::ordered_json parse_service_answer(const std::string& body);

// Authentication failures; the message is shown to the doctor unchanged.
class AuthError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The practitioner profile as exchanged with the service: "specialty",
// "doctor_name", "specialty_title", "societies".
using ProfileRecord = nlohmann::ordered_json;
// The answer to a transcript: "observation", and optionally "consult_type" and
// "tokens_used" (their defaults are the consumer's business).
using GenerationResult = nlohmann::ordered_json;

// The account a session belongs to: a digest of the trimmed, lower-case e-mail
// address (16 hex digits), or "" for an empty address. Kept in files that must name
// an account without holding the address itself.
std::string account_id_for_email(const std::string& email);

// A request made for one doctor's account while another account's session (or
// none) is held: nothing was sent.
class OtherAccountError : public std::runtime_error {
 public:
  OtherAccountError();
};

// Time-outs of the calls, each bounding the whole exchange.
struct ClientTimeouts {
  std::chrono::milliseconds login{15000};
  std::chrono::milliseconds get_profile{10000};
  std::chrono::milliseconds save_profile{15000};
  std::chrono::milliseconds transcribe{120000};
};

class OrvalisClient {
 public:
  // A client whose settings file is `config_file` (written through `io`), whose
  // session token lives in `store`, talking to `server_url`. The program's: the
  // base folder's settings file, the system credential store ("Orvalis",
  // "session"), SERVER_URL() or the practice's address. Throws std::runtime_error
  // (French) when the settings folder cannot be created.
  OrvalisClient(std::filesystem::path config_file, std::shared_ptr<CredentialStore> store,
                std::string server_url, FileIo& io = system_file_io());

  OrvalisClient(const OrvalisClient&) = delete;
  OrvalisClient& operator=(const OrvalisClient&) = delete;

  // ---- Service calls (one synchronous request each, no retries) ----
  // Throws AuthError (wrong credentials), HttpStatusError, TransportError,
  // InvalidResponseError, CredentialStoreError (store refused the token; the token
  // is held all the same).
  void login(const std::string& email, const std::string& password);
  bool is_authenticated() const;
  // account_id_for_email of the session held ("" when none): set by login, and at
  // start from the settings file's address for a stored session.
  std::string session_account() const;
  // The profile from the service (written to the settings file), or the local copy
  // when the service cannot give it; nothing when the service answers 404 or when
  // there is no copy. Never throws for service failures.
  std::optional<ProfileRecord> get_profile();
  // Sends the profile; holds it and writes it to the settings file once accepted.
  nlohmann::ordered_json save_profile(const ProfileRecord& profile);
  // Sends the transcript and returns the service's answer unchanged. With an
  // `account`, the request goes out only under that account's session: the check
  // and the token it sends are taken together, so a logout and another doctor's
  // login in between never send one doctor's transcript under the other's session
  // (OtherAccountError, nothing sent). `stop` ends the exchange within about a
  // second (TransportError with cancelled_message()).
  GenerationResult call_transcribe(const std::string& transcript, const std::string& account = {},
                                   std::stop_token stop = {});

  // ---- Session and storage ----
  // After a login through the form: writes the account's address to the settings
  // file, for the next form and the next start's session. When it cannot be
  // written (a full or read-only disk), the session lasts for this run only: its
  // credential-store entry goes (a later start would find a session without its
  // address) and the journal says so. Never throws.
  void remember_email(const std::string& email);
  void logout();
  void _load_saved_session();
  void _save_session(const std::string& token);
  void _clear_session();
  // Clears the session only while the token held is still `carried` (the one a
  // refused request sent): a late 401 for an old token leaves a newer login alone.
  void clear_session_if_held(const std::string& carried);
  // Deletes the credential-store entry, ignoring every failure (account switch).
  void delete_session_entry();

  // ---- State and settings ----
  std::optional<ProfileRecord> profile() const;  // the in-memory profile
  std::string server_url() const;
  void set_server_url(const std::string& url);  // trailing slashes are dropped
  const std::filesystem::path& config_file() const { return config_file_; }
  // What the settings file is written through.
  FileIo& file_io() const { return io_; }
  void set_timeouts(const ClientTimeouts& t);

  // Where the client's journal lines go (the window's journal). Any thread may
  // call the sink. Without one, lines go to the standard error stream.
  using JournalSink = std::function<void(const std::string&)>;
  void set_journal(JournalSink sink);
  // Called after every request the service accepted (a 2xx answer, the login
  // included), from the thread that made it: the service is reachable again.
  void set_answer_listener(std::function<void()> listener);
  // Called after every successful login, whatever asked for it (the start-up, a
  // re-login, the on-demand dialog of a send or of the pending letters), from the
  // thread that logged in, outside the client's locks.
  void set_login_listener(std::function<void()> listener);

 private:
  std::optional<std::string> token() const;
  // Calls a copy of the listener `member` (taken under lock_), outside the lock.
  void notify(const std::function<void()>& member) const;
  void answered() const;
  ClientTimeouts timeouts() const;
  HttpResponse send(HttpRequest::Method method, const std::string& path, std::string body,
                    const std::string& content_type, std::chrono::milliseconds timeout,
                    const std::optional<std::string>& bearer, std::stop_token stop = {}) const;
  void journal(const std::string& line) const;
  // Writes the profile the service gave as the settings file's local copy; a failure
  // is said in the journal, never thrown.
  void keep_local_profile(const ProfileRecord& received) const;
  // 401: clears the session (when `carried` is still the token held) and throws the
  // expiry; other errors: the status error.
  void check_session_answer(const HttpResponse& resp, const std::string& carried);
  // The clearing itself; session_mutex_ held.
  void clear_session_locked();

  const std::filesystem::path config_file_;
  FileIo& io_;
  const std::shared_ptr<CredentialStore> store_;

  // Serialises the changes of the session (login's token and its store entry, the
  // clearing of token, entry and settings file), so that the check "is this still
  // the token a refused request carried" and the clearing happen as one step. Held
  // across the store and file calls; never taken while lock_ is held.
  std::mutex session_mutex_;
  mutable std::mutex lock_;  // guards the members below
  std::optional<std::string> _token;
  std::string account_;  // the session's account_id_for_email
  std::optional<ProfileRecord> _profile;
  std::string server_url_;
  ClientTimeouts timeouts_;
  JournalSink journal_;
  std::function<void()> answer_listener_;
  std::function<void()> login_listener_;
};

}  // namespace orvalis
