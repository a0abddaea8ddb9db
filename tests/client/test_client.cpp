// The service client against the in-process stand-in service: what each call sends,
// how each answer is handled (every cell of the failure table), and the local
// effects on the session, the credential store and the settings file.
#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <set>
#include <thread>

#include "core/net/http.h"
#include "core/service/settings_store.h"
#include "core/async/background_tasks.h"
#include "client_fixture.h"
#include "core/base/paths.h"

namespace orvalis::test {
namespace {

using nlohmann::ordered_json;

// The profile the tests save to the service and expect back. `ordered_json` keeps insertion order,
// and the save test checks that "specialty" still comes before "doctor_name" on the wire and in
// the file.
const ordered_json PROFILE = ordered_json{{"specialty", "epaule"},
                                          {"doctor_name", "Dr Éloïse Martin"},
                                          {"specialty_title", "Chirurgie de l'Épaule — Membre"},
                                          {"societies", "membre de la SOFCOT et de la SoFEC"}};
// A different value in every member from PROFILE, so a test can tell whether `get_profile`
// answered from the settings file or from the service or held copy.
const ordered_json LOCAL_PROFILE = ordered_json{{"specialty", "main"},
                                                {"doctor_name", "Dr Copie Locale"},
                                                {"specialty_title", "Chirurgie de la Main"},
                                                {"societies", "membre de la SFCM"}};

// Headers the program may send: its own authorisation and body type, and what the
// HTTP library always sends.
void expect_only_allowed_headers(const StandinRequest& r) {
  // Names are compared in lower case, since HTTP header names are case-insensitive. Any header
  // outside this set fails the test and reports the path, name and value.
  static const std::set<std::string> allowed = {"host", "accept", "content-length",
                                                "content-type", "authorization"};
  for (const auto& [name, value] : r.headers) {
    std::string lower;
    // Each byte goes through `unsigned char` before `std::tolower`, because a plain `char` of a
    // UTF-8 byte may be negative, and `tolower` is undefined for negative values other than EOF.
    for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_TRUE(allowed.count(lower)) << r.path << " sent header " << name << ": " << value;
  }
}

// Runs the call and returns the `what()` text of any `std::exception` it throws, or "(no error)"
// when it returns. A `find` for an expected message then fails visibly instead of matching
// nothing. Exceptions not derived from `std::exception` still propagate.
template <class Fn>
std::string error_text_of(Fn fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

class ClientTest : public ClientFixture {
 protected:
  void login() { client->login(EMAIL, PASSWORD); }
  // Writes the local profile copy straight into the settings file under "profile", bypassing the
  // client. The client's held profile is therefore not touched.
  void write_local_profile() { write_setting(system_file_io(), config, "profile", LOCAL_PROFILE); }
};

// ---- Construction and the stored session ----

TEST_F(ClientTest, FirstStartHasNoSessionNoProfileAndCreatesFolder) {
  // A fresh temporary folder, separate from the fixture's, so that the nested folders "a/b" do not
  // exist before construction.
  TempDir other;
  const auto nested = other.path() / "a" / "b" / "config.json";
  // Construction must create the missing parent folders, yet write no settings file and send no
  // request.
  OrvalisClient c(nested, store, service.base_url());
  EXPECT_TRUE(std::filesystem::is_directory(nested.parent_path()));
  EXPECT_FALSE(c.is_authenticated());
  EXPECT_FALSE(c.profile().has_value());
  EXPECT_FALSE(std::filesystem::exists(nested));
  EXPECT_EQ(service.request_count(), 0u);
}

TEST_F(ClientTest, StoredTokenIsHeldWithoutContactingTheService) {
  // The token is placed in the store before the client is built, so the constructor is what reads
  // it.
  store->preset("tok-saved");
  auto c = make_client();
  EXPECT_TRUE(c->is_authenticated());
  EXPECT_EQ(service.request_count(), 0u);
  // ... and it is the token sent with the next call.
  EXPECT_THROW(c->save_profile(PROFILE), AuthError);  // unknown to the service: 401
  EXPECT_EQ(last_bearer(), "Bearer tok-saved");
}

TEST_F(ClientTest, UnreadableCredentialStoreMeansNoSession) {
  store->preset("tok-saved");
  // Both store failure kinds are tried. In each, construction must not throw, and the client
  // simply starts without a session.
  for (auto failure : {MemoryCredentialStore::Failure::unavailable,
                       MemoryCredentialStore::Failure::refused}) {
    store->set_failure(failure);
    std::unique_ptr<OrvalisClient> c;
    ASSERT_NO_THROW(c = make_client());
    EXPECT_FALSE(c->is_authenticated());
  }
}

TEST_F(ClientTest, ConstructorFailsWhenFolderCannotBeCreated) {
  // A regular file named "file" stands where a folder is needed, so creating the settings folder
  // fails and the constructor throws `std::runtime_error`.
  write_file_bytes(dir.path() / "file", "x");
  EXPECT_THROW(OrvalisClient(dir.path() / "file" / "config.json", store, service.base_url()),
               std::runtime_error);
}

// ---- login ----

TEST_F(ClientTest, LoginSendsFormInOrderAndStoresTheToken) {
  login();
  EXPECT_TRUE(client->is_authenticated());
  const auto reqs = service.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].path, "/auth/login");
  // The form keeps username before password. '@' becomes %40, spaces become %20 rather than '+',
  // and non-ASCII bytes are percent-escaped as UTF-8.
  EXPECT_EQ(reqs[0].body, "username=dr.martin%40example.fr&password=%20s%C3%A9same%201%20");
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/x-www-form-urlencoded");
  // Login must go out without any Authorization header; an empty header value is expected.
  EXPECT_EQ(reqs[0].header("Authorization"), "");
  expect_only_allowed_headers(reqs[0]);

  // The stored secret is the token the service issued, sent as "Bearer {token}".
  ASSERT_TRUE(store->peek().has_value());
  // A transcription call is made here only to observe which bearer the client now sends.
  client->call_transcribe("Patient vu ce jour pour une douleur de l'épaule droite.");
  EXPECT_EQ(last_bearer(), "Bearer " + *store->peek());
  EXPECT_FALSE(std::filesystem::exists(config)) << "login alone writes no settings";
}

TEST_F(ClientTest, WrongPasswordKeepsThePreviousSession) {
  login();
  const auto stored = store->peek();
  try {
    // The wrong password yields an `AuthError` with the fixed French message. The earlier token
    // stays both in the store and in memory.
    client->login(EMAIL, "faux");
    FAIL();
  } catch (const AuthError& e) {
    EXPECT_STREQ(e.what(), "Email ou mot de passe incorrect");
  }
  EXPECT_TRUE(client->is_authenticated());
  EXPECT_EQ(store->peek(), stored);
  client->call_transcribe("Contrôle à six semaines, pas de douleur.");
  EXPECT_EQ(last_bearer(), "Bearer " + *stored);
}

TEST_F(ClientTest, LoginFailuresChangeNothing) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string expected_text;  // part of the message
  };
  // "unreachable" comes last because stopping the service is not undone by the resets at the end
  // of the loop. "no token in answer" forces a bare 200 whose answer lacks a token.
  const std::vector<Case> cases = {
      {"404", [&] { service.set_forced_status(404); }, "Erreur HTTP 404"},
      {"500", [&] { service.set_forced_status(500); }, "Erreur HTTP 500"},
      {"403", [&] { service.set_forced_status(403); }, "Erreur HTTP 403"},
      {"not JSON", [&] { service.set_non_json(true); }, "JSON invalide"},
      {"no token in answer", [&] { service.set_forced_status(200); }, "aucun jeton"},
      {"unreachable", [&] { service.stop(); }, "Impossible de joindre le service"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    // The fixture starts with no session, so after each failure both the client and the store must
    // still be empty.
    const std::string text = error_text_of([&] { login(); });
    EXPECT_NE(text.find(c.expected_text), std::string::npos) << text;
    EXPECT_FALSE(client->is_authenticated());
    EXPECT_FALSE(store->peek().has_value());
    service.set_forced_status(0);
    service.set_non_json(false);
  }
}

TEST_F(ClientTest, StatusErrorCarriesItsCode) {
  // 502 is outside the table above. `HttpStatusError` exposes the numeric status and also names it
  // in its text.
  service.set_forced_status(502);
  try {
    login();
    FAIL();
  } catch (const HttpStatusError& e) {
    EXPECT_EQ(e.status(), 502);
    EXPECT_NE(std::string(e.what()).find("502"), std::string::npos);
  }
}

TEST_F(ClientTest, StatusBelow400OtherThan200IsSuccess) {
  // 201 with a token: a session.
  service.set_forced_status(0);
  login();
  // The path argument limits the forced 201 to profile requests. A 201 is taken as success: the
  // profile is held and written locally.
  service.set_forced_status(201, "/user/profile");
  EXPECT_NO_THROW(client->save_profile(PROFILE));
  EXPECT_EQ(read_setting(config, "profile"), PROFILE);
  EXPECT_EQ(client->profile(), PROFILE);
}

TEST_F(ClientTest, CredentialStoreRefusalReachesLoginWithTokenHeld) {
  // A refused store makes login throw `CredentialStoreError`. The token the service issued is
  // still held for this run, and nothing is journaled.
  store->set_failure(MemoryCredentialStore::Failure::refused);
  EXPECT_THROW(login(), CredentialStoreError);
  EXPECT_TRUE(client->is_authenticated());
  EXPECT_TRUE(journal_lines().empty());
}

TEST_F(ClientTest, MissingCredentialStoreKeepsSessionForThisRunOnly) {
  // With no credential store at all, login still succeeds and journals one French line. The store
  // stays empty, so the session lasts only while this client lives.
  store->set_failure(MemoryCredentialStore::Failure::unavailable);
  EXPECT_NO_THROW(login());
  EXPECT_TRUE(client->is_authenticated());
  EXPECT_EQ(journal_lines(),
            std::vector<std::string>{"[Auth] Trousseau système indisponible — session non mémorisée."});
  EXPECT_FALSE(store->peek().has_value());
  EXPECT_NO_THROW(client->call_transcribe("Première consultation pour une gonalgie droite."));
  // The next run starts without a session.
  store->set_failure(MemoryCredentialStore::Failure::none);
  // A new client reads the now working but empty store, and so starts without a session.
  EXPECT_FALSE(make_client()->is_authenticated());
}

// ---- get_profile: every cell of the failure table ----

TEST_F(ClientTest, GetProfileWithoutSessionAnswersFromLocalCopyWithoutRequest) {
  // With no session, `get_profile` answers from the settings file alone: first nothing, then the
  // local copy. It sends no request and holds nothing.
  EXPECT_FALSE(client->get_profile().has_value());
  write_local_profile();
  EXPECT_EQ(client->get_profile(), LOCAL_PROFILE);
  EXPECT_FALSE(client->profile().has_value()) << "a local copy is not held";
  EXPECT_EQ(service.request_count(), 0u);
}

TEST_F(ClientTest, GetProfile200WritesAndHoldsTheServiceProfile) {
  // PROFILE is saved on the service, then the settings file is removed. The profile that follows
  // can come only from the service.
  login();
  client->save_profile(PROFILE);
  std::filesystem::remove(config);
  // A new client holds no profile, so `profile()` afterwards proves that the GET answer was held.
  auto c = make_client();  // fresh client: nothing held yet
  c->login(EMAIL, PASSWORD);
  EXPECT_EQ(c->get_profile(), PROFILE);
  EXPECT_EQ(c->profile(), PROFILE);
  EXPECT_EQ(read_setting(config, "profile"), PROFILE);
  const auto reqs = service.requests();
  // The profile read is a GET to "/user/profile" with no body and no Content-Type.
  EXPECT_EQ(reqs.back().method, "GET");
  EXPECT_EQ(reqs.back().path, "/user/profile");
  EXPECT_EQ(reqs.back().body, "");
  EXPECT_EQ(reqs.back().header("Content-Type"), "");
  expect_only_allowed_headers(reqs.back());
}

TEST_F(ClientTest, GetProfile404IsNoProfileEvenWithLocalCopy) {
  login();
  write_local_profile();
  EXPECT_FALSE(client->get_profile().has_value());  // the account has no profile yet
}

// Every failure here must fall back to the local copy. This includes 401, which keeps the session
// on this call, and 202, a success status other than 200.
TEST_F(ClientTest, GetProfileFallsBackToLocalCopy) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
  };
  const std::vector<Case> cases = {
      {"401", [&] { service.set_forced_status(401); }},
      {"500", [&] { service.set_forced_status(500); }},
      {"403", [&] { service.set_forced_status(403); }},
      {"202", [&] { service.set_forced_status(202); }},
      {"not JSON", [&] { service.set_non_json(true); }},
      {"unreachable", [&] { service.stop(); }},
  };
  // `save_profile` both holds PROFILE and writes it to the settings file. The loop then replaces
  // the file with LOCAL_PROFILE each round.
  login();
  client->save_profile(PROFILE);  // held in memory
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Rewritten every round because the file is removed further down.
    write_local_profile();
    c.arrange();
    EXPECT_EQ(client->get_profile(), LOCAL_PROFILE);
    EXPECT_TRUE(client->is_authenticated()) << "the session is kept";
    EXPECT_EQ(client->profile(), PROFILE) << "the held profile is unchanged";
    std::filesystem::remove(config);
    // The same forced failure is still active here, so this second call fails too. Finding no
    // file, it returns nothing rather than throwing.
    EXPECT_FALSE(client->get_profile().has_value()) << "no local copy: no profile, no error";
    service.set_forced_status(0);
    service.set_non_json(false);
  }
}

// A first login on a PC whose disk takes nothing: the service's profile is the
// doctor's all the same. Were it taken for none, the start-up's set-up form would
// replace it on the service.
TEST_F(ClientTest, GetProfile200WithUnwritableSettingsFileStillGivesTheServiceProfile) {
  login();
  client->save_profile(PROFILE);
  // A fresh client, so the profile it ends up holding must come from this GET.
  auto c = make_client();
  c->login(EMAIL, PASSWORD);
  std::filesystem::remove(config);
  // A folder in place of the settings file makes the local write fail. `get_profile` must still
  // return and hold the service's profile, and only journal the failure.
  std::filesystem::create_directory(config);  // the file cannot be written
  EXPECT_EQ(c->get_profile(), PROFILE);
  EXPECT_EQ(c->profile(), PROFILE);
  const auto lines = journal_lines();
  ASSERT_FALSE(lines.empty());
  // `rfind(prefix, 0) == 0` is a starts-with test on the last journal line.
  EXPECT_EQ(lines.back().rfind("[Profil] Copie locale du profil non enregistrée : ", 0), 0u) << lines.back();
}

// ---- save_profile ----

TEST_F(ClientTest, SaveProfileSendsJsonAndKeepsLocalCopy) {
  login();
  // "email" is written first so the save can be checked to keep existing keys and their order. The
  // file's first key must still be "email" afterwards.
  write_setting(system_file_io(), config, "email", EMAIL);
  const auto answer = client->save_profile(PROFILE);
  const auto req = service.requests().back();
  EXPECT_EQ(req.path, "/user/profile");
  EXPECT_EQ(req.header("Content-Type"), "application/json");
  expect_only_allowed_headers(req);
  EXPECT_EQ(ordered_json::parse(req.body), PROFILE);
  // Member order of the record is kept on the wire and in the file.
  EXPECT_LT(req.body.find("specialty\""), req.body.find("doctor_name"));
  EXPECT_EQ(service.stored_profile(EMAIL), PROFILE);
  EXPECT_EQ(answer, PROFILE);
  EXPECT_EQ(client->profile(), PROFILE);
  const auto s = read_settings(config);
  EXPECT_EQ(s.begin().key(), "email");
  EXPECT_EQ(s["profile"], PROFILE);
}

TEST_F(ClientTest, SaveProfileWithoutSessionSendsNothing) {
  // Without a session, the save throws "Non authentifié" before any request is made.
  try {
    client->save_profile(PROFILE);
    FAIL();
  } catch (const AuthError& e) {
    EXPECT_STREQ(e.what(), "Non authentifié");
  }
  EXPECT_EQ(service.request_count(), 0u);
}

TEST_F(ClientTest, SaveProfile401ClearsTheSession) {
  login();
  client->save_profile(PROFILE);
  write_setting(system_file_io(), config, "email", EMAIL);
  service.revoke_tokens();
  // A profile different from the one held, so the test can show the rejected one never replaced
  // it.
  ordered_json other = PROFILE;
  other["doctor_name"] = "Dr Autre";
  try {
    client->save_profile(other);
    FAIL();
  } catch (const AuthError& e) {
    EXPECT_STREQ(e.what(), "Session expirée — reconnectez-vous");
  }
  // A 401 on save removes the settings file, email included. It also deletes the store entry and
  // drops the session, but keeps the previously held profile.
  EXPECT_FALSE(std::filesystem::exists(config));
  EXPECT_FALSE(store->peek().has_value());
  EXPECT_FALSE(client->is_authenticated());
  EXPECT_EQ(client->profile(), PROFILE) << "the held profile survives";
  const auto before = service.request_count();
  // The inner catch checks the message and rethrows so `EXPECT_THROW` sees the `AuthError`. The
  // request count then shows nothing was sent.
  EXPECT_THROW(
      {
        try {
          client->save_profile(other);
        } catch (const AuthError& e) {
          EXPECT_STREQ(e.what(), "Non authentifié");
          throw;
        }
      },
      AuthError);
  EXPECT_EQ(service.request_count(), before);
}

TEST_F(ClientTest, SaveProfileFailuresLeaveLocalStateAlone) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string expected_text;
  };
  // Forced on the profile path only, so the login before the loop is unaffected. "unreachable"
  // stays last since it is not undone.
  const std::vector<Case> cases = {
      {"404", [&] { service.set_forced_status(404, "/user/profile"); }, "Erreur HTTP 404"},
      {"500", [&] { service.set_forced_status(500, "/user/profile"); }, "Erreur HTTP 500"},
      {"unreachable", [&] { service.stop(); }, "Impossible de joindre le service"},
  };
  login();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    EXPECT_NE(error_text_of([&] { client->save_profile(PROFILE); }).find(c.expected_text),
              std::string::npos);
    // A failure status leaves nothing held and no file. The status is checked before any local
    // save, while the body is read only after it, as the next test shows.
    EXPECT_FALSE(client->profile().has_value());
    EXPECT_FALSE(std::filesystem::exists(config));
    EXPECT_TRUE(client->is_authenticated());
    // Only the forced status needs resetting here; these cases never set the non-JSON answer.
    service.set_forced_status(0, "/user/profile");
  }
}

TEST_F(ClientTest, SaveProfileNonJsonAnswerFailsAfterTheLocalSave) {
  login();
  // With a success status but a non-JSON body, the profile is held and written locally before
  // `InvalidResponseError` is thrown.
  service.set_non_json(true, "/user/profile");
  EXPECT_THROW(client->save_profile(PROFILE), InvalidResponseError);
  EXPECT_EQ(client->profile(), PROFILE);
  EXPECT_EQ(read_setting(config, "profile"), PROFILE);
}

TEST_F(ClientTest, SaveProfileWithUnwritableSettingsFileReportsIt) {
  login();
  // A folder at the settings path makes the write throw. The profile was already held before the
  // write was attempted.
  std::filesystem::create_directory(config);
  EXPECT_THROW(client->save_profile(PROFILE), std::runtime_error);
  EXPECT_EQ(client->profile(), PROFILE) << "held before the write";
}

// No caller reads the answer to a profile save: a success status without a body is
// a success (a body that is not JSON still fails, above).
TEST_F(ClientTest, SaveProfileAnsweredWithoutBodyIsASuccess) {
  struct Case {
    int status;
    std::string body;
  } cases[] = {{204, ""}, {200, ""}, {200, " \r\n"}, {201, ""}};
  login();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " «" + c.body + "»");
    // Removed each round so the read below sees this round's write only.
    std::filesystem::remove(config);
    service.set_forced_answer(c.status, c.body, "/user/profile");
    ordered_json sent = PROFILE;
    // The name changes per case, for example "Dr 2040" for 204 with an empty body and "Dr 2003"
    // for 200 with " \r\n". Each round's held profile and file therefore differ from the last.
    sent["doctor_name"] = "Dr " + std::to_string(c.status) + std::to_string(c.body.size());
    EXPECT_NO_THROW(client->save_profile(sent));
    EXPECT_EQ(client->profile(), sent);
    EXPECT_EQ(read_setting(config, "profile"), sent);
    EXPECT_TRUE(client->is_authenticated());
  }
}

// Answers nested far deeper than any answer of the service are refused before they
// are read: copying or writing them would overflow the stack.
TEST(ServiceAnswer, NestingDeeperThanTheLimitIsUnreadable) {
  // Builds `depth` levels, alternating object and array openings, then closes them in reverse. For
  // example, depth 3 gives {"a":[{"a":1}]}.
  const auto nested = [](std::size_t depth, const std::string& inner = "1") {
    std::string s;
    for (std::size_t i = 0; i < depth; ++i) s += i % 2 ? "[" : "{\"a\":";
    s += inner;
    for (std::size_t i = depth; i-- > 0;) s += i % 2 ? "]" : "}";
    return s;
  };
  // Exactly MAX_ANSWER_DEPTH levels are accepted, and one more is refused.
  EXPECT_NO_THROW(parse_service_answer(nested(MAX_ANSWER_DEPTH)));
  // The string value holds an escaped quote followed by a hundred '['. The depth count must skip
  // string contents and honour escapes inside them.
  EXPECT_NO_THROW(parse_service_answer("{\"observation\":\"[[[[{{{{\\\"" + std::string(100, '[') + "\"}"))
      << "brackets inside a text do not count";
  // One level past the limit, 200000 levels, and 200000 unclosed '[' must all be refused with the
  // same unreadable-answer text.
  for (const std::string& body : {nested(MAX_ANSWER_DEPTH + 1), nested(200000), std::string(200000, '[')}) {
    try {
      parse_service_answer(body);
      ADD_FAILURE() << "accepted a body of " << body.size() << " bytes";
    } catch (const InvalidResponseError& e) {
      EXPECT_NE(std::string(e.what()).find("Réponse du service illisible"), std::string::npos) << e.what();
    }
  }
}

TEST_F(ClientTest, DeeplyNestedAnswersAreRefusedByEveryCall) {
  // 200000 nested objects, far past MAX_ANSWER_DEPTH.
  std::string deep;
  for (int i = 0; i < 200000; ++i) deep += "{\"a\":";
  deep += "1";
  deep += std::string(200000, '}');
  login();
  client->save_profile(PROFILE);
  // An empty path applies the forced answer to every request, as the calls below show.
  service.set_forced_answer(200, deep, "");
  // get_profile answers from the local copy, as for any unreadable answer.
  EXPECT_EQ(client->get_profile(), PROFILE);
  EXPECT_EQ(read_setting(config, "profile"), PROFILE);
  EXPECT_NE(error_text_of([&] { client->call_transcribe("Contrôle."); }).find("illisible"), std::string::npos);
  EXPECT_NE(error_text_of([&] { client->save_profile(PROFILE); }).find("illisible"), std::string::npos);
  // Login is refused too, and the session from before it survives.
  EXPECT_THROW(login(), InvalidResponseError);
  EXPECT_TRUE(client->is_authenticated());
}

// ---- call_transcribe ----

TEST_F(ClientTest, TranscriptArrivesUnchanged) {
  login();
  // Newlines, CR, tab, quotes, a backslash, French quotation marks and an emoji must all arrive
  // byte-for-byte inside the JSON string.
  const std::string transcript =
      "Patiente revue en contrôle à J+45.\nDouleur résiduelle « modérée » — EVA 3/10.\r\n"
      "Pas de fièvre ; cicatrice propre.\tRAS. \"Cité\" \\ fin 😀";
  const auto result = client->call_transcribe(transcript);
  const auto req = service.requests().back();
  EXPECT_EQ(req.path, "/api/transcribe");
  EXPECT_EQ(req.header("Content-Type"), "application/json");
  expect_only_allowed_headers(req);
  const auto body = ordered_json::parse(req.body);
  // The request body has a single member, "transcription".
  EXPECT_EQ(body.size(), 1u);
  EXPECT_EQ(body["transcription"], transcript);
  EXPECT_EQ(result, StandinService::make_generation(transcript, std::nullopt));
  EXPECT_EQ(result["consult_type"], "suivi");
}

TEST_F(ClientTest, TranscribeWithoutSessionSendsNothing) {
  try {
    client->call_transcribe("Texte de la consultation, assez long pour être envoyé.");
    FAIL();
  } catch (const AuthError& e) {
    EXPECT_STREQ(e.what(), "Non authentifié");
  }
  EXPECT_EQ(service.request_count(), 0u);
}

// The session knows whose it is; a transcript made for one account never goes
// out under another account's session, and the check holds for a stored session.
TEST_F(ClientTest, ATranscriptGoesOutOnlyUnderItsOwnAccountsSession) {
  // A second account, so a transcript can be tagged with an account other than the session's.
  const std::string other = "dr.autre@example.fr";
  service.add_account(other, "x");
  // No session means an empty account id.
  EXPECT_EQ(client->session_account(), "");
  login();
  // The email in the settings is what lets a restarted client name the account of a stored
  // session.
  write_setting(system_file_io(), config, "email", EMAIL);
  EXPECT_EQ(client->session_account(), account_id_for_email(EMAIL));
  service.clear_requests();

  // A transcript tagged for another account throws `OtherAccountError` before anything is sent.
  EXPECT_THROW(client->call_transcribe("Texte de la consultation.", account_id_for_email(other)), OtherAccountError);
  EXPECT_EQ(service.request_count(), 0u) << "nothing was sent";
  EXPECT_NO_THROW(client->call_transcribe("Texte de la consultation.", account_id_for_email(EMAIL)));
  // With no account given, the call goes out under the current session.
  EXPECT_NO_THROW(client->call_transcribe("Texte de la consultation."));  // whoever is logged in
  for (const auto& r : service.requests()) EXPECT_EQ(r.account, EMAIL);

  // The next start finds the stored session and its address in the settings.
  const auto restarted = make_client();
  // The restarted client rebuilds the account id from the stored token and the settings email.
  EXPECT_EQ(restarted->session_account(), account_id_for_email(EMAIL));
  restarted->logout();
  EXPECT_EQ(restarted->session_account(), "");
  // Once logged out, a tagged transcript meets `AuthError` rather than `OtherAccountError`, since
  // there is no session to compare with.
  EXPECT_THROW(restarted->call_transcribe("Texte.", account_id_for_email(EMAIL)), AuthError);
}

// Every request the service accepts is told; refusals and failures are not.
TEST_F(ClientTest, AcceptedRequestsAreToldToTheListener) {
  std::atomic<int> told{0};
  // The listener is called once per accepted answer. Login counts as the first, the transcription
  // as the second, and the 503 refusal adds nothing.
  client->set_answer_listener([&] { ++told; });
  login();
  EXPECT_EQ(told.load(), 1);
  client->call_transcribe("Texte de la consultation.");
  EXPECT_EQ(told.load(), 2);
  service.set_forced_status(503, "/api/transcribe");
  EXPECT_THROW(client->call_transcribe("Texte de la consultation."), HttpStatusError);
  EXPECT_EQ(told.load(), 2);
}

// A refusal's Retry-After reaches the caller, in seconds or as a date.
TEST_F(ClientTest, RetryAfterOfARefusalIsCarried) {
  login();
  // A 429 on the transcription path with Retry-After in seconds. `HttpStatusError` carries both
  // the status and the wait.
  service.set_forced_status(429, "/api/transcribe");
  service.set_retry_after("120");
  try {
    client->call_transcribe("Texte de la consultation.");
    FAIL();
  } catch (const HttpStatusError& e) {
    EXPECT_EQ(e.status(), 429);
    EXPECT_EQ(e.retry_after(), std::chrono::seconds(120));
  }
}

TEST(RetryAfter, SecondsOrAnHttpDate) {
  using std::chrono::seconds;
  // Surrounding spaces and CRLF are trimmed.
  EXPECT_EQ(parse_retry_after(" 120\r\n"), seconds(120));
  EXPECT_EQ(parse_retry_after("0"), seconds(0));
  // Empty text, a non-number and a date already past all give a zero wait.
  EXPECT_EQ(parse_retry_after(""), seconds(0));
  EXPECT_EQ(parse_retry_after("bientôt"), seconds(0));
  EXPECT_EQ(parse_retry_after("Wed, 21 Oct 2015 07:28:00 GMT"), seconds(0)) << "a date in the past";
  // An HTTP date ten minutes ahead, in GMT. The 590–600 s window allows for time passing between
  // formatting and parsing, and for whole-second rounding.
  const std::time_t later = std::time(nullptr) + 600;
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", std::gmtime(&later));
  const auto wait = parse_retry_after(text);
  EXPECT_GE(wait, seconds(590));
  EXPECT_LE(wait, seconds(600));
}

TEST_F(ClientTest, Transcribe401FromWorkerThreadClearsTheSession) {
  login();
  write_setting(system_file_io(), config, "email", EMAIL);
  client->save_profile(PROFILE);
  service.revoke_tokens();
  std::string text;
  // A 401 met on another thread clears the session, file and store entry just as on the calling
  // thread.
  std::thread worker([&] { text = error_text_of([&] { client->call_transcribe("Suivi."); }); });
  worker.join();
  EXPECT_EQ(text, "Session expirée — reconnectez-vous");
  EXPECT_FALSE(client->is_authenticated());
  EXPECT_FALSE(std::filesystem::exists(config));
  EXPECT_FALSE(store->peek().has_value());
  EXPECT_EQ(client->profile(), PROFILE);
}

// A send abandoned by the waiting rule runs on; the doctor logs in again meanwhile,
// and only then does the old request meet its 401: the newer session stays whole.
TEST_F(ClientTest, Late401ForAnOldTokenLeavesANewerSessionAlone) {
  login();
  write_setting(system_file_io(), config, "email", EMAIL);
  const auto old_entry = store->peek();
  service.revoke_tokens();
  // Holds transcription requests for two minutes, so the old request is still waiting when the new
  // login happens.
  service.set_delay(std::chrono::minutes(2), "/api/transcribe");  // held until released below
  const auto before = service.request_count();
  std::string text;
  std::thread worker([&] { text = error_text_of([&] { client->call_transcribe("Suivi."); }); });
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (service.request_count() == before && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_GT(service.request_count(), before) << "the old request never reached the service";

  // The new login replaces the token, giving a store entry different from the one the held request
  // carries.
  login();  // a new session, while the old request waits at the service
  const auto new_entry = store->peek();
  ASSERT_TRUE(new_entry.has_value());
  ASSERT_NE(new_entry, old_entry);
  // Releasing the delay lets the old request reach its revoked token's 401. Only that call reports
  // the expiry.
  service.set_delay(std::chrono::milliseconds(0), "/api/transcribe");  // the old request now gets 401
  worker.join();

  EXPECT_EQ(text, "Session expirée — reconnectez-vous");
  // Because the 401 answered an older token, the new session, its store entry and the settings
  // email all stay.
  EXPECT_TRUE(client->is_authenticated());
  EXPECT_EQ(store->peek(), new_entry);
  EXPECT_EQ(read_setting(config, "email"), EMAIL);
  EXPECT_NO_THROW(client->call_transcribe("Contrôle du genou."));
  // The next call goes out under the new token.
  EXPECT_EQ(last_bearer(), "Bearer " + *new_entry);
}

// Closing the program while a send waits for a slow service: the background task
// is cancelled, the transfer ends with its own error, and joining the task returns
// without waiting for the answer or the time-out.
TEST_F(ClientTest, CancelledBackgroundSendEndsAtOnceWithAnError) {
  login();
  service.set_delay(std::chrono::minutes(2), "/api/transcribe");
  const auto before = service.request_count();
  BackgroundTasks tasks;
  std::string text;
  // The task's stop token is passed to the call; `{}` leaves the account unspecified.
  tasks.start([&](std::stop_token stop) {
    text = error_text_of([&] { client->call_transcribe("Suivi du genou.", {}, stop); });
  });
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (service.request_count() == before && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_GT(service.request_count(), before) << "the request never reached the service";

  // Stopping and joining end the held transfer with `cancelled_message()` at once, not after the
  // two-minute delay. The session is kept.
  tasks.request_stop();
  tasks.join();
  EXPECT_EQ(text, cancelled_message());
  EXPECT_EQ(tasks.unjoined(), 0u);
  EXPECT_TRUE(client->is_authenticated()) << "an interrupted send keeps the session";

  // A send that starts once the task is cancelled does not reach the service.
  const auto after = service.request_count();
  // The registry's stop request also reaches tasks started afterwards. This send fails with the
  // same message and the request count stays unchanged.
  tasks.start([&](std::stop_token stop) {
    text = error_text_of([&] { client->call_transcribe("Suivi.", {}, stop); });
  });
  tasks.join();
  EXPECT_EQ(text, cancelled_message());
  EXPECT_EQ(service.request_count(), after);
  // Undoes the delay on the transcription path.
  service.set_delay(std::chrono::milliseconds(0), "/api/transcribe");
}

// Outside a background task (the UI thread's login) nothing is cancelled.
TEST_F(ClientTest, CancellingAnotherRegistryLeavesThisThreadsCallsAlone) {
  // Stopping a registry affects only its own tasks. Calls made outside any task, as here, go
  // through.
  BackgroundTasks tasks;
  tasks.request_stop();
  EXPECT_NO_THROW(login());
  EXPECT_NO_THROW(client->call_transcribe("Contrôle du genou."));
}

TEST_F(ClientTest, TranscribeFailuresAreReportedUnchanged) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string expected_text;
  };
  // "unreachable" is last since `stop()` is not undone by the resets in the loop.
  const std::vector<Case> cases = {
      {"404", [&] { service.set_forced_status(404, "/api/transcribe"); }, "Erreur HTTP 404"},
      {"500", [&] { service.set_forced_status(500, "/api/transcribe"); }, "Erreur HTTP 500"},
      {"not JSON", [&] { service.set_non_json(true, "/api/transcribe"); }, "JSON invalide"},
      {"unreachable", [&] { service.stop(); }, "Impossible de joindre le service"},
  };
  login();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    EXPECT_NE(error_text_of([&] { client->call_transcribe("Consultation."); }).find(c.expected_text),
              std::string::npos);
    // None of these failures touches the session.
    EXPECT_TRUE(client->is_authenticated());
    service.set_forced_status(0, "/api/transcribe");
    service.set_non_json(false, "/api/transcribe");
  }
}

TEST_F(ClientTest, AnswerWithoutOptionalMembersIsReturnedAsIs) {
  login();
  service.set_omit_observation(true);
  const auto r = client->call_transcribe("Première consultation, douleur du genou gauche.");
  EXPECT_FALSE(r.contains("observation"));
  EXPECT_EQ(r["consult_type"], "premiere");
  EXPECT_EQ(r["tokens_used"], 6);
}

TEST_F(ClientTest, TimeOutBoundsTheWholeExchange) {
  login();
  ClientTimeouts t;
  t.transcribe = std::chrono::milliseconds(400);
  client->set_timeouts(t);
  service.set_delay(std::chrono::seconds(5));
  const auto start = std::chrono::steady_clock::now();
  try {
    client->call_transcribe("Contrôle.");
    FAIL();
  } catch (const TransportError& e) {
    EXPECT_TRUE(e.timed_out());
    EXPECT_NE(std::string(e.what()).find("Délai dépassé"), std::string::npos) << e.what();
  }
  // Ending well under 4 s shows that the 400 ms bounds the whole exchange, not only the
  // connection.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  EXPECT_TRUE(client->is_authenticated());
}

TEST_F(ClientTest, ConcurrentSubmissionsAndExpiry) {
  login();
  // The four requests are held at the service until all have arrived; the session
  // expires while they wait, and each one then meets the 401.
  service.set_held(true);
  const size_t before = service.request_count();
  std::vector<std::thread> workers;
  std::vector<std::string> texts(4);
  for (int i = 0; i < 4; ++i)
    workers.emplace_back([&, i] {
      texts[i] = error_text_of([&] { client->call_transcribe("Suivi numéro " + std::to_string(i)); });
    });
  // Waits up to about ten seconds for all four requests to arrive.
  for (int i = 0; i < 10000 && service.request_count() < before + 4; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(service.request_count(), before + 4);
  // Revoked before release, so each of the four meets a 401. All four report the expiry while the
  // session is cleared.
  service.revoke_tokens();
  service.set_held(false);
  for (auto& w : workers) w.join();
  for (const auto& t : texts) EXPECT_EQ(t, "Session expirée — reconnectez-vous");
  EXPECT_FALSE(client->is_authenticated());
  // After expiry, the next call fails at once with "Non authentifié".
  EXPECT_EQ(error_text_of([&] { client->call_transcribe("Après expiration"); }), "Non authentifié");
}

// ---- logout ----

TEST_F(ClientTest, LogoutDeletesEntryAndFileButKeepsProfile) {
  // The email and the profile are written so that logout can be seen removing the whole settings
  // file.
  login();
  write_setting(system_file_io(), config, "email", EMAIL);
  client->save_profile(PROFILE);
  client->logout();
  EXPECT_FALSE(store->peek().has_value());
  EXPECT_FALSE(std::filesystem::exists(config));
  EXPECT_FALSE(client->is_authenticated());
  EXPECT_EQ(client->profile(), PROFILE);
  // A second logout, with nothing left to delete, must not throw.
  EXPECT_NO_THROW(client->logout()) << "nothing left to delete";
}

TEST_F(ClientTest, LogoutStopsBeforeDroppingTokenWhenFileCannotBeDeleted) {
  login();
  // A non-empty folder at the settings path makes its deletion fail.
  std::filesystem::create_directory(config);
  write_file_bytes(config / "x", "x");
  EXPECT_THROW(client->logout(), std::runtime_error);
  // The store entry is deleted before the file, so it is gone even though the file deletion then
  // throws and the in-memory session stays.
  EXPECT_FALSE(store->peek().has_value()) << "the entry goes first";
  EXPECT_TRUE(client->is_authenticated());
}

TEST_F(ClientTest, LogoutIgnoresCredentialStoreFailures) {
  login();
  // A refused store does not stop logout; the session is dropped all the same.
  store->set_failure(MemoryCredentialStore::Failure::refused);
  EXPECT_NO_THROW(client->logout());
  EXPECT_FALSE(client->is_authenticated());
}

// ---- Base URL ----

TEST(CurlErrorsInFrench, CommonCausesInFrenchWordsOthersKeepTheLibrarysText) {
  // Common libcurl codes map to fixed French causes, and libcurl's detail text is then ignored.
  // Other codes give "erreur réseau : " followed by the detail, or by `curl_easy_strerror` when no
  // detail is given.
  struct Case {
    CURLcode code;
    std::string expected;
  } cases[] = {
      {CURLE_COULDNT_RESOLVE_HOST, "nom du serveur introuvable"},
      {CURLE_COULDNT_RESOLVE_PROXY, "nom du serveur introuvable"},
      {CURLE_COULDNT_CONNECT, "connexion refusée"},
      {CURLE_OPERATION_TIMEDOUT, "délai dépassé"},
      {CURLE_SSL_CONNECT_ERROR, "connexion sécurisée impossible"},
      {CURLE_PEER_FAILED_VERIFICATION, "certificat du serveur non vérifiable"},
      {CURLE_RECV_ERROR, "connexion coupée"},
      {CURLE_GOT_NOTHING, "connexion coupée"},
      {CURLE_HTTP2_STREAM, "connexion coupée"},
      {CURLE_PROXY, "connexion coupée"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(curl_error_fr(c.code, "Failed to connect to 127.0.0.1 port 1: Connection refused"), c.expected);
  EXPECT_EQ(curl_error_fr(CURLE_TOO_MANY_REDIRECTS, "Maximum (0) redirects followed"),
            "erreur réseau : Maximum (0) redirects followed");
  EXPECT_EQ(curl_error_fr(CURLE_TOO_MANY_REDIRECTS), std::string("erreur réseau : ") +
                                                         curl_easy_strerror(CURLE_TOO_MANY_REDIRECTS));
}

// Which failures a caller may meet again later (passing) and which it would not.
TEST(CurlFailures, PassingOnesAreToldApart) {
  // Each libcurl code's failure kind. Note that `CURLE_SSL_CIPHER` falls under other, while
  // `CURLE_SSL_CONNECT_ERROR` is a secure-connection failure.
  const std::pair<CURLcode, TransportFailure> rows[] = {
      {CURLE_OPERATION_TIMEDOUT, TransportFailure::timed_out},
      {CURLE_COULDNT_RESOLVE_HOST, TransportFailure::name_not_resolved},
      {CURLE_COULDNT_RESOLVE_PROXY, TransportFailure::name_not_resolved},
      {CURLE_COULDNT_CONNECT, TransportFailure::unreachable},
      {CURLE_SSL_CONNECT_ERROR, TransportFailure::secure_connection},
      {CURLE_PEER_FAILED_VERIFICATION, TransportFailure::certificate},
      {CURLE_SSL_CACERT_BADFILE, TransportFailure::certificate},
      {CURLE_SEND_ERROR, TransportFailure::connection_cut},
      {CURLE_RECV_ERROR, TransportFailure::connection_cut},
      {CURLE_GOT_NOTHING, TransportFailure::connection_cut},
      {CURLE_HTTP2, TransportFailure::connection_cut},
      {CURLE_HTTP2_STREAM, TransportFailure::connection_cut},
      {CURLE_PROXY, TransportFailure::connection_cut},
      {CURLE_SSL_CIPHER, TransportFailure::other},
      {CURLE_TOO_MANY_REDIRECTS, TransportFailure::other},
      {CURLE_FILESIZE_EXCEEDED, TransportFailure::too_large},
  };
  for (const auto& [code, failure] : rows) EXPECT_EQ(transport_failure_of(code), failure) << curl_easy_strerror(code);
}

// The doctor reads French, not "Failed to connect to … port …".
TEST_F(ClientTest, UnreachableServiceIsSaidInFrench) {
  login();
  service.stop();
  const std::string text = error_text_of([&] { client->call_transcribe("Contrôle."); });
  // The message names the host in parentheses and gives the French cause, with none of libcurl's
  // English text.
  EXPECT_EQ(text, "Impossible de joindre le service (127.0.0.1) : connexion refusée.");
  EXPECT_EQ(text.find("Failed"), std::string::npos) << text;
}

TEST(ServiceUrl, OnlyHttpsOrLoopbackHttp) {
  // https is accepted for any host. Plain http is accepted only for 127.x.x.x, localhost in any
  // case, and [::1]. Names that merely start like a loopback name, other schemes, empty text and
  // non-addresses are refused. An empty result means accepted.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://api.orvalis.fr", true},
      {"https://10.0.0.5:8443", true},
      {"http://127.0.0.1:8765", true},
      {"http://127.10.20.30", true},
      {"http://localhost:8765", true},
      {"http://LOCALHOST:8765", true},
      {"http://[::1]:8765", true},
      {"http://api.orvalis.fr", false},
      {"http://10.0.0.5:8765", false},
      {"http://127.0.0.1.nip.io", false},
      {"http://localhost.example.fr", false},
      {"http://[::2]:8765", false},
      {"ftp://127.0.0.1", false},
      {"file:///etc/passwd", false},
      {"", false},
      {"pas une adresse", false},
  };
  for (const auto& [url, ok] : cases) EXPECT_EQ(check_service_url(url).empty(), ok) << url;
}

TEST_F(ClientTest, PlainHttpToAnotherHostIsRefusedBeforeSending) {
  client->set_server_url("http://192.0.2.1:9");
  const std::string text = error_text_of([&] { login(); });
  EXPECT_NE(text.find("non chiffrée"), std::string::npos) << text;
  EXPECT_EQ(text.find("sésame"), std::string::npos);
}

TEST(ServerUrlSetting, BuildValueIsAnAcceptedAddressWithoutTrailingSlash) {
  // The built-in service address must itself pass `check_service_url` and carry no trailing slash.
  const std::string built = SERVER_URL();
  EXPECT_FALSE(built.empty());
  EXPECT_NE(built.back(), '/');
  EXPECT_TRUE(check_service_url(built).empty()) << built;
}

TEST_F(ClientTest, TrailingSlashOfBaseUrlIsDropped) {
  // A trailing slash on the base address is dropped, so paths join without a doubled slash.
  client->set_server_url(service.base_url() + "/");
  login();
  EXPECT_EQ(service.requests().back().path, "/auth/login");
}

}  // namespace
}  // namespace orvalis::test
