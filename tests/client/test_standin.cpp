// The stand-in service's own rules, where the client tests do not reach them.
#include <gtest/gtest.h>

#include "core/net/http.h"
#include "support/test_support.h"
#include "testing/standin_service.h"

namespace orvalis {
namespace {

using nlohmann::ordered_json;

// Each case pairs a dictation with its expected consultation type and word count. Words are split
// on whitespace, including a newline, so "l'épaule" counts as one word. Upper-case "CONTRÔLE"
// still gives "suivi", and a blank transcript gives "premiere" with 0 words.
TEST(StandinGeneration, ConsultationTypeAndWordCount) {
  struct Case {
    std::string transcript;
    std::string type;
    int words;
  };
  const std::vector<Case> cases = {
      {"Patient revu en contrôle à six semaines.", "suivi", 7},
      {"CONTRÔLE radiologique satisfaisant", "suivi", 3},
      {"Suivi de prothèse totale de hanche", "suivi", 6},
      {"Consultation pour une douleur de l'épaule droite\ndepuis trois mois", "premiere", 10},
      {"  ", "premiere", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.transcript);
    // No profile is passed, so no signature is expected here.
    const auto r = StandinService::make_generation(c.transcript, std::nullopt);
    EXPECT_EQ(r["consult_type"], c.type);
    EXPECT_EQ(r["tokens_used"], c.words);
    // A second call on the same transcript must give the whole JSON again, field for field.
    EXPECT_EQ(r, StandinService::make_generation(c.transcript, std::nullopt)) << "deterministic";
  }
}

// The profile's lines follow the transcript in the observation, one per line, in the order
// doctor_name, specialty_title, societies.
TEST(StandinGeneration, ObservationCarriesTranscriptAndSignature) {
  const ordered_json profile{{"specialty", "epaule"},
                             {"doctor_name", "Dr Éloïse Martin"},
                             {"specialty_title", "Chirurgie de l'Épaule"},
                             {"societies", "membre de la SOFCOT et de la SoFEC"}};
  const std::string obs =
      StandinService::make_generation("Douleur du genou.", profile)["observation"];
  EXPECT_NE(obs.find("Douleur du genou."), std::string::npos);
  // Only the start of the societies line is searched for, so the rest of that line may vary.
  const auto sig = obs.find("Dr Éloïse Martin\nChirurgie de l'Épaule\nmembre de la SOFCOT");
  EXPECT_NE(sig, std::string::npos) << obs;
  // The signature must come after the echoed transcript, not before it.
  EXPECT_GT(sig, obs.find("Douleur du genou."));
}

TEST(StandinAccounts, FileOfAccounts) {
  test::TempDir dir;
  const auto file = dir.path() / "comptes.txt";
  test::write_file_bytes(file, "# comptes\n\na@example.fr:un:deux\r\nb@example.fr:\n");
  StandinService service;
  service.load_accounts_file(file.string());
  service.start();
  // Sends a form-encoded login and keeps only the status.
  const auto login = [&](const std::string& user, const std::string& pw) {
    HttpRequest r;
    r.method = HttpRequest::Method::post;
    r.url = service.base_url() + "/auth/login";
    r.body = form_encode({{"username", user}, {"password", pw}});
    r.content_type = "application/x-www-form-urlencoded";
    return http_send(r).status;
  };
  EXPECT_EQ(login("a@example.fr", "un:deux"), 200);
  EXPECT_EQ(login("b@example.fr", ""), 200);
  EXPECT_EQ(login("a@example.fr", "un"), 401);
  // The password must match exactly: a trailing space is refused.
  EXPECT_EQ(login("a@example.fr", "un:deux "), 401);
  EXPECT_EQ(login("c@example.fr", ""), 401);
  test::write_file_bytes(file, "sans-deux-points\n");
  // A line with no colon makes the whole file fail to load, as does a missing file.
  EXPECT_THROW(service.load_accounts_file(file.string()), std::runtime_error);
  EXPECT_THROW(service.load_accounts_file((dir.path() / "absent").string()), std::runtime_error);
}

// Returns the whole response, because callers need the body to read the access token.
HttpResponse post_login(const StandinService& service, const std::string& body) {
  HttpRequest r;
  r.method = HttpRequest::Method::post;
  r.url = service.base_url() + "/auth/login";
  r.body = body;
  r.content_type = "application/x-www-form-urlencoded";
  return http_send(r);
}

TEST(StandinService, RequestBodiesAreCappedAtOneMegabyte) {
  StandinService service;
  service.start();
  // Builds a JSON body of exactly `size` bytes by padding the transcription with 'x'. This needs
  // `size` to be at least the 19 bytes of head and tail.
  const auto send = [&](std::size_t size) {
    const std::string head = "{\"transcription\":\"";
    const std::string tail = "\"}";
    HttpRequest r;
    r.method = HttpRequest::Method::post;
    r.url = service.base_url() + "/api/transcribe";
    r.body = head + std::string(size - head.size() - tail.size(), 'x') + tail;
    r.content_type = "application/json";
    return http_send(r).status;
  };
  // Up to the cap the request is read (and refused for want of a session).
  EXPECT_EQ(send(StandinService::MAX_REQUEST_BODY), 401);
  // One byte over the cap is refused with 413 before any session check.
  EXPECT_EQ(send(StandinService::MAX_REQUEST_BODY + 1), 413);
  // A body eight times the cap is refused the same way.
  EXPECT_EQ(send(8 * StandinService::MAX_REQUEST_BODY), 413);
  // After the refusals the service still serves a normal-sized request.
  EXPECT_EQ(send(1000), 401) << "the service still answers";
}

TEST(StandinService, RequestsAreKeptOnlyWhenAsked) {
  StandinService service;
  service.add_account("a@example.fr", "secret-pw");
  service.start();
  const std::string form = form_encode({{"username", "a@example.fr"}, {"password", "secret-pw"}});
  ASSERT_EQ(post_login(service, form).status, 200);
  // Every request is counted, whether or not the request log is on.
  EXPECT_EQ(service.request_count(), 1u) << "counted";
  // With the log off, the body, and so the password, is not stored.
  EXPECT_TRUE(service.requests().empty()) << "but its password is not kept";

  service.set_request_log(true);
  ASSERT_EQ(post_login(service, form).status, 200);
  ASSERT_EQ(service.requests().size(), 1u);
  EXPECT_EQ(service.requests().back().body, form);
  EXPECT_EQ(service.request_count(), 2u);

  // Turning the log off keeps the entries already stored and stops adding new ones, while the
  // count goes on rising.
  service.set_request_log(false);
  ASSERT_EQ(post_login(service, form).status, 200);
  EXPECT_EQ(service.requests().size(), 1u);
  EXPECT_EQ(service.request_count(), 3u);
}

// A letter set on the service replaces its echo of the dictation, over the wire,
// and is signed with the profile of the account that asked; the consultation type
// still follows the dictation.
TEST(StandinService, LetterSetReplacesTheEchoAndIsSigned) {
  StandinService service;
  service.add_account("a@example.fr", "pw");
  service.start();
  const auto login = post_login(service, form_encode({{"username", "a@example.fr"}, {"password", "pw"}}));
  ASSERT_EQ(login.status, 200);
  // The header is given as one raw "Name: value" string.
  const std::string auth =
      "Authorization: Bearer " + nlohmann::json::parse(login.body)["access_token"].get<std::string>();
  const auto post = [&](const std::string& path, const ordered_json& body) {
    HttpRequest r;
    r.method = HttpRequest::Method::post;
    r.url = service.base_url() + path;
    r.headers = {auth};
    r.body = body.dump();
    r.content_type = "application/json";
    const HttpResponse res = http_send(r);
    EXPECT_EQ(res.status, 200) << res.body;
    // With exceptions off, a body that is not JSON gives a discarded value instead of throwing.
    // The failed status is then reported by the EXPECT above.
    return nlohmann::json::parse(res.body, nullptr, false);
  };
  // Sets the signature for the logged-in account over the wire. No societies are given, so the
  // signature has two lines.
  post("/user/profile", {{"doctor_name", "Dr Éloïse Martin"}, {"specialty_title", "Chirurgie du Genou"}});

  const std::string letter = "Cher confrère,\n\nJ'ai vu ce jour Mme L.\n\nBien confraternellement,";
  service.set_letter(letter);
  struct Case {
    std::string dictation;
    std::string type;
  };
  for (const Case& c : {Case{"Douleur du genou depuis trois mois.", "premiere"},
                        Case{"Patiente revue en contrôle à six semaines.", "suivi"}}) {
    SCOPED_TRACE(c.dictation);
    const auto out = post("/api/transcribe", {{"transcription", c.dictation}});
    // The letter is followed by a blank line, then the doctor's name and title.
    EXPECT_EQ(out["observation"], letter + "\n\nDr Éloïse Martin\nChirurgie du Genou");
    EXPECT_EQ(out["consult_type"], c.type);
  }
  // An empty letter brings back the echo of the dictation.
  service.set_letter("");
  const std::string echo = post("/api/transcribe", {{"transcription", "Douleur du genou."}})["observation"];
  EXPECT_NE(echo.find("Douleur du genou."), std::string::npos) << "back to the echo";
  EXPECT_EQ(echo.find("Cher confrère"), std::string::npos);
}

TEST(StandinService, StopCutsADelayShortAndCanRestart) {
  StandinService service;
  service.add_account("a@example.fr", "pw");
  // Each answer is held back 30 s, longer than the 10 s that stop is allowed to take.
  service.set_delay(std::chrono::seconds(30));
  service.start();
  std::thread caller([&] {
    HttpRequest r;
    r.url = service.base_url() + "/user/profile";
    r.timeout = std::chrono::seconds(20);
    // The request may fail when the service stops under it, so any outcome is ignored.
    try {
      http_send(r);
    } catch (...) {
    }
  });
  while (service.request_count() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const auto start = std::chrono::steady_clock::now();
  service.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  caller.join();
  service.set_delay(std::chrono::milliseconds(0));
  // The service can start again after a stop, and start returns a positive value.
  EXPECT_GT(service.start(), 0);
}

}  // namespace
}  // namespace orvalis
