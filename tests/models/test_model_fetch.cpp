// The resumable download against a loopback server: full transfer, resumption after
// a cut or from an earlier session, cancellation, HTTP errors, full disk, no network,
// proxy, and the French wording of every failure; and the same download over real
// TLS, whose certificate is verified.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <QByteArray>  // qputenv, qunsetenv: the C runtime's own environment on Windows

#include <atomic>
#include <cerrno>
#include <algorithm>
#include <cstdlib>
#include <future>
#include <memory>
#include <stop_token>

#include "testing/model_fixtures.h"
#include "core/net/tls_trust.h"
#include "support/test_support.h"
#include "support/tls_loopback.h"
#include "core/async/background_tasks.h"
#include "core/models/model_errors.h"
#include "core/models/model_fetch.h"

namespace orvalis {
namespace {

using test::LoopbackServer;
using test::read_file_bytes;
using test::TempDir;

class FetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Proxy variables are cleared first because curl reads them from the environment; a proxy left
    // set would send requests away from the loopback server and change the failure under test
    // (ProxyFromTheEnvironmentIsUsedAndItsFailureNamed sets one on purpose).
    for (const char* v : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
      qunsetenv(v);
    }
    // The 3 000 000-byte body is served before any request; the part path lies in a fresh
    // temporary directory, so every test starts with no part and no validator file.
    server.serve("big.bin", body);
    part = dir.path() / "big.bin.part";
  }

  // Zero retry delay and zero progress interval let retries follow at once and progress reports
  // come without spacing in time; each request carries the fixture's stop token, so
  // cancel.request_stop() reaches the download.
  DownloadRequest request(const std::string& path = "/files/big.bin") {
    DownloadRequest r;
    r.url = server.url(path);
    r.part_file = part;
    r.retry_delay = std::chrono::milliseconds(0);
    r.progress_interval = std::chrono::milliseconds(0);
    r.stop = cancel.get_token();
    return r;
  }

  // Turns each outcome into one string: "cancelled" for DownloadCancelled, what() for
  // std::runtime_error, "no error" on success. DownloadCancelled is caught first so a cancel is
  // told apart even if it derives from runtime_error; any other exception type escapes and fails
  // the test.
  std::string message_of(const DownloadRequest& r) {
    try {
      download_to_part(r);
    } catch (const DownloadCancelled&) {
      return "cancelled";
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "no error";
  }

  // Three million bytes leaves room for the cuts at 800 000, 1 500 000 and 1 600 000 to fall
  // inside the file.
  const std::string body = test::random_bytes(3'000'000);
  LoopbackServer server;
  TempDir dir;
  std::filesystem::path part;
  std::stop_source cancel;
};

TEST_F(FetchTest, DownloadsWholeFileWithProgressUpToTheTotal) {
  std::vector<TransferProgress> seen;
  auto r = request();
  r.on_progress = [&](const TransferProgress& p) { seen.push_back(p); };
  EXPECT_EQ(download_to_part(r), body.size());
  EXPECT_EQ(read_file_bytes(part), body);
  ASSERT_FALSE(seen.empty());
  // done never decreases between reports, and the last report has both done and total equal to the
  // body size; the single request carries no Range header.
  for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i].done, seen[i - 1].done);
  EXPECT_EQ(seen.back().done, body.size());
  EXPECT_EQ(seen.back().total, body.size());
  EXPECT_EQ(server.ranges_seen(), std::vector<std::string>{""});
}

TEST_F(FetchTest, ConnectionCutHalfwayIsResumedWithARangeRequest) {
  // The retry's range starts exactly at the bytes already in the part, so nothing is fetched twice
  // and nothing is skipped.
  server.cut_next(1, 1'500'000);
  EXPECT_EQ(download_to_part(request()), body.size());
  EXPECT_EQ(read_file_bytes(part), body);
  const auto ranges = server.ranges_seen();
  ASSERT_EQ(ranges.size(), 2u);
  EXPECT_EQ(ranges[0], "");
  EXPECT_EQ(ranges[1], "bytes=1500000-");
}

TEST_F(FetchTest, PartialFileFromAnEarlierSessionIsContinued) {
  // As an earlier session leaves it: the part and the validator it began with.
  test::write_file_bytes(part, body.substr(0, 1'000'000));
  // The validator file holds the server's validator and a newline; on resume it goes out as
  // If-Range, so the server only honours the range for the same version.
  test::write_file_bytes(validator_file(part), server.validator_of("big.bin") + "\n");
  EXPECT_EQ(download_to_part(request()), body.size());
  EXPECT_EQ(read_file_bytes(part), body);
  EXPECT_EQ(server.ranges_seen(), std::vector<std::string>{"bytes=1000000-"});
  EXPECT_EQ(server.if_ranges_seen(), std::vector<std::string>{server.validator_of("big.bin")});
  EXPECT_FALSE(std::filesystem::exists(validator_file(part))) << "forgotten once the file is complete";
}

TEST_F(FetchTest, AlreadyCompletePartIsAcceptedAsIs) {
  // Even a complete part costs one request: its range starts at 3 000 000, the file's length, and
  // the part is kept as it is.
  test::write_file_bytes(part, body);
  test::write_file_bytes(validator_file(part), server.validator_of("big.bin") + "\n");
  EXPECT_EQ(download_to_part(request()), body.size());
  EXPECT_EQ(read_file_bytes(part), body);
  EXPECT_EQ(server.ranges_seen(), std::vector<std::string>{"bytes=3000000-"});
}

// A part nothing vouches for (left by an older program, or whose answer carried no
// usable validator) could hold another version of the file: it is fetched again.
TEST_F(FetchTest, PartWithoutAValidatorIsDownloadedAgainFromZero) {
  struct Case {
    const char* name;
    // With a strong ETag a validator file is written; the weak-ETag and no-validator cases never
    // get one, which is what this test puts to the proof.
    LoopbackServer::Validators validators;
  } cases[] = {{"no validator file", LoopbackServer::Validators::etag},
               {"weak ETag only", LoopbackServer::Validators::weak_etag},
               {"no validator at all", LoopbackServer::Validators::none}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.set_validators(c.validators);
    // Left over from the previous case; removing it makes every case start from the same state.
    std::filesystem::remove(validator_file(part));
    // The first request of a download that keeps dropping: part left behind.
    server.cut_next(100, 800'000);
    auto r = request();
    // One fruitless attempt is enough to make the download give up, leaving the 800 000-byte part
    // behind for the second download to find.
    r.max_fruitless_attempts = 1;
    EXPECT_NE(message_of(r).find("La connexion a été coupée"), std::string::npos);
    ASSERT_EQ(read_file_bytes(part).size(), 800'000u);
    // Only the strong-ETag case wrote a validator file; deleting it leaves all three cases with a
    // part that nothing vouches for.
    if (c.validators == LoopbackServer::Validators::etag) std::filesystem::remove(validator_file(part));
    EXPECT_FALSE(std::filesystem::exists(validator_file(part)));

    // Stops the cuts so the second download can finish.
    server.cut_next(0, 0);
    // Counting first lets the check look at the second download's single request alone.
    const auto before = server.ranges_seen().size();
    EXPECT_EQ(download_to_part(request()), body.size());
    EXPECT_EQ(read_file_bytes(part), body);
    const auto ranges = server.ranges_seen();
    ASSERT_EQ(ranges.size(), before + 1);
    EXPECT_EQ(ranges.back(), "") << "started again without a range";
    std::filesystem::remove(part);
  }
}

// The file changed on the server between two attempts: the resume names the version
// the part began with, the server sends the whole new file, and the part holds it
// alone, never the old beginning joined to the new end.
TEST_F(FetchTest, ResumeNeverJoinsTwoVersionsOfTheFile) {
  for (const auto v : {LoopbackServer::Validators::etag, LoopbackServer::Validators::last_modified}) {
    SCOPED_TRACE(v == LoopbackServer::Validators::etag ? "ETag" : "Last-Modified");
    server.set_validators(v);
    server.serve("big.bin", body);
    // Taken before any cut; every later resume must keep sending this version, even after a newer
    // file is served.
    const std::string first_validator = server.validator_of("big.bin");
    server.cut_next(100, 800'000);
    auto r = request();
    r.max_fruitless_attempts = 1;
    EXPECT_NE(message_of(r).find("La connexion a été coupée"), std::string::npos);
    ASSERT_EQ(read_file_bytes(part), body.substr(0, 800'000));

    // Same version: resumed where it stopped, naming its version.
    server.cut_next(2, 1'600'000);
    // The resume asks for "bytes=800000-" with first_validator as If-Range, and the part grows to
    // the body's first 1 600 000 bytes.
    auto r2 = request();
    r2.max_fruitless_attempts = 1;
    EXPECT_NE(message_of(r2).find("La connexion a été coupée"), std::string::npos);
    const auto ranges = server.ranges_seen();
    const auto if_ranges = server.if_ranges_seen();
    ASSERT_GE(ranges.size(), 2u);
    EXPECT_EQ(ranges[ranges.size() - 2], "bytes=800000-");
    EXPECT_EQ(if_ranges[if_ranges.size() - 2], first_validator);
    ASSERT_EQ(read_file_bytes(part), body.substr(0, 1'600'000));

    // A new version is published: the resume gets it whole.
    const std::string newer = test::random_bytes(2'500'000, 99);
    // The newer 2 500 000-byte file is shorter than the part; since If-Range no longer matches,
    // the whole new file arrives and replaces the part, which must then equal newer exactly.
    server.serve("big.bin", newer);
    server.cut_next(0, 0);
    EXPECT_EQ(download_to_part(request()), newer.size());
    EXPECT_EQ(read_file_bytes(part), newer);
    // The range was still asked from 1 600 000 with the old validator: the resume was attempted,
    // and the answer decided that the old beginning had to go.
    EXPECT_EQ(server.ranges_seen().back(), "bytes=1600000-");
    EXPECT_EQ(server.if_ranges_seen().back(), first_validator);
    std::filesystem::remove(part);
  }
}

// No answer may bring more than the file's known size: announced or sent, the
// excess stops the download and the part is deleted.
TEST_F(FetchTest, AnswersLargerThanTheKnownSizeStopAndLeaveNothing) {
  // One case where the server announces 3 000 000 bytes against a cap of 2 000 000, one endless
  // body with no length against 1 500 000.
  struct Case {
    const char* name;
    std::string path;
    std::uint64_t max_bytes;
  } cases[] = {{"announced too long", "/files/big.bin", 2'000'000},
               {"endless, without a length", "/endless", 1'500'000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint64_t most_seen = 0;
    auto r = request(c.path);
    r.max_bytes = c.max_bytes;
    // most_seen keeps the highest done value reported; staying at or under the cap shows the
    // transfer stopped before writing past it.
    r.on_progress = [&](const TransferProgress& p) { most_seen = std::max(most_seen, p.done); };
    const std::string msg = message_of(r);
    EXPECT_EQ(msg, too_large_download_message("127.0.0.1", c.max_bytes));
    EXPECT_NE(msg.find("plus que la taille attendue"), std::string::npos) << msg;
    EXPECT_LE(most_seen, c.max_bytes);
    EXPECT_FALSE(std::filesystem::exists(part));
    EXPECT_FALSE(std::filesystem::exists(validator_file(part)));
  }
  // At the cap exactly the file is accepted.
  auto r = request();
  // A cap equal to the size is accepted: the limit includes the file's own length.
  r.max_bytes = body.size();
  EXPECT_EQ(download_to_part(r), body.size());
}

TEST_F(FetchTest, ConnectionThatKeepsDroppingGivesUpAndKeepsWhatArrived) {
  // The first request stops at 800 000 bytes, every later one before its first byte.
  server.cut_next(100, 800'000);
  auto r = request();
  const std::string msg = message_of(r);
  EXPECT_NE(msg.find("La connexion a été coupée"), std::string::npos) << msg;
  EXPECT_EQ(read_file_bytes(part), body.substr(0, 800'000));
  // One request that brought bytes plus each fruitless retry, counted with the request's default
  // max_fruitless_attempts.
  EXPECT_EQ(server.requests(), 1 + r.max_fruitless_attempts);
}

TEST_F(FetchTest, CancelStopsTheTransferAndKeepsTheReceivedPrefix) {
  // A 5 ms delay per chunk keeps the transfer running long enough for the cancel at 300 000 bytes
  // to land mid-file.
  server.set_chunk_delay_ms(5);
  auto r = request();
  r.on_progress = [&](const TransferProgress& p) {
    // Cancels from the progress callback; since the part then holds at least 300 000 bytes, and
    // holds the body's own prefix, cancelling drops nothing already received.
    if (p.done >= 300'000) cancel.request_stop();
  };
  EXPECT_EQ(message_of(r), "cancelled");
  const std::string got = read_file_bytes(part);
  EXPECT_GE(got.size(), 300'000u);
  EXPECT_LT(got.size(), body.size());
  EXPECT_EQ(got, body.substr(0, got.size()));
}

// The program ends during a slow download: the background task running it is
// cancelled, the transfer stops as for the doctor's cancel, and joining returns.
TEST_F(FetchTest, EndOfTheProgramStopsADownloadRunningInTheBackground) {
  server.set_chunk_delay_ms(20);
  auto r = request();
  // The promise is held by shared_ptr because the callback is copied into the request;
  // told.exchange lets set_value run once, since a second call would throw std::future_error.
  auto started = std::make_shared<std::promise<void>>();
  auto started_f = started->get_future();
  std::atomic<bool> told{false};
  r.on_progress = [started, &told](const TransferProgress& p) {
    if (p.done >= 100'000 && !told.exchange(true)) started->set_value();
  };
  BackgroundTasks tasks;
  std::string msg;
  tasks.start([&](std::stop_token program_end) {
    // The task's own token replaces the fixture's, so only program end can stop this download, as
    // checked below.
    r.stop = program_end;
    msg = message_of(r);
  });
  // Waiting for 100 000 bytes before requesting stop makes the stop hit a running transfer rather
  // than one not yet begun.
  ASSERT_EQ(started_f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  tasks.request_stop();
  tasks.join();
  EXPECT_EQ(msg, "cancelled");
  EXPECT_FALSE(cancel.stop_requested()) << "not the doctor's cancel";
  const std::string got = read_file_bytes(part);
  EXPECT_LT(got.size(), body.size());
  EXPECT_EQ(got, body.substr(0, got.size())) << "what arrived is kept for the next start";
}

TEST_F(FetchTest, HttpErrorsGiveTheirFrenchMessageAndWriteNothing) {
  struct Case {
    std::string path;
    long status;
    std::string fragment;
  };
  // Each status with the fragment its message must contain; the exact text comes from
  // http_status_message with the loopback host.
  for (const Case& c : {Case{"/forbidden", 403, "refuse l'accès au fichier du modèle (erreur HTTP 403)"},
                        Case{"/files/none.bin", 404, "introuvable sur le serveur de téléchargement"}}) {
    SCOPED_TRACE(c.path);
    const std::string msg = message_of(request(c.path));
    EXPECT_EQ(msg, http_status_message(c.status, "127.0.0.1"));
    EXPECT_NE(msg.find(c.fragment), std::string::npos) << msg;
    EXPECT_FALSE(std::filesystem::exists(part));  // the error page is not taken for the model
  }
}

TEST_F(FetchTest, FullDiskStopsWithTheDiskMessage) {
  auto r = request();
  std::string msg;
  {
    // A disk that fails after 700 000 bytes; r.io points at it, so r is not used once the block
    // ends.
    test::DiskFullAfter full(700'000);
    r.io = &full;
    msg = message_of(r);
  }
  EXPECT_EQ(msg.rfind("Espace disque insuffisant", 0), 0u) << msg;
  EXPECT_EQ(server.requests(), 1);  // a full disk is not retried
  // Bytes written before the failure stay in the part.
  EXPECT_EQ(read_file_bytes(part), body.substr(0, 700'000));
}

TEST_F(FetchTest, TooLittleFreeSpaceIsToldBeforeAnyByteIsWritten) {
  auto r = request();
  // 2^60 bytes to keep free after the download is beyond any disk, so the free-space check fails
  // before the part is created.
  r.reserve_after = std::uint64_t{1} << 60;
  const std::string msg = message_of(r);
  EXPECT_EQ(msg.rfind("Espace disque insuffisant dans", 0), 0u) << msg;
  EXPECT_FALSE(std::filesystem::exists(part));
}

TEST_F(FetchTest, UnreachableServerIsReportedAsNoNetwork) {
  auto r = request();
  // closed_port() gives a port nothing listens on, so the connection is refused.
  r.url = "http://127.0.0.1:" + std::to_string(test::closed_port()) + "/files/big.bin";
  EXPECT_EQ(message_of(r).rfind("Pas de connexion réseau", 0), 0u);
}

TEST_F(FetchTest, ProxyFromTheEnvironmentIsUsedAndItsFailureNamed) {
  // The proxy points at a closed port: the request never reaches the server, and the message names
  // the proxy instead of the network.
  qputenv("http_proxy", ("http://127.0.0.1:" + std::to_string(test::closed_port())).c_str());
  const std::string msg = message_of(request());
  qunsetenv("http_proxy");
  EXPECT_EQ(msg.rfind("Le proxy réseau", 0), 0u) << msg;
  EXPECT_EQ(server.requests(), 0);
}

TEST(FetchMessages, EachFailureKindHasItsOwnWording) {
  struct Case {
    int code;
    long connect;
    bool proxy;
    const char* prefix;
  };
  // The same curl code is worded by context: CURLE_COULDNT_CONNECT is the network without a proxy
  // and the proxy with one; CURLE_RECV_ERROR through a proxy says identification is required for
  // 407 and access refused for 403.
  const Case cases[] = {
      {CURLE_COULDNT_RESOLVE_HOST, 0, false, "Pas de connexion réseau"},
      {CURLE_COULDNT_CONNECT, 0, false, "Pas de connexion réseau"},
      {CURLE_OPERATION_TIMEDOUT, 0, false, "Pas de connexion réseau"},
      {CURLE_COULDNT_CONNECT, 0, true, "Le proxy réseau ne permet pas"},
      {CURLE_COULDNT_RESOLVE_PROXY, 0, true, "Le proxy réseau ne permet pas"},
      {CURLE_RECV_ERROR, 403, true, "Le proxy réseau ne permet pas"},
      {CURLE_RECV_ERROR, 407, true, "Le proxy réseau demande une identification"},
      {CURLE_PEER_FAILED_VERIFICATION, 0, false, "Le certificat de sécurité du serveur"},
      {CURLE_SSL_CACERT_BADFILE, 0, false, "Le certificat de sécurité du serveur"},
      {CURLE_SSL_CONNECT_ERROR, 0, false, "La connexion sécurisée"},
      {CURLE_PARTIAL_FILE, 0, false, "La connexion a été coupée"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const std::string msg = transfer_failure_message(c.code, c.connect, c.proxy, "example.org");
    EXPECT_EQ(msg.rfind(c.prefix, 0), 0u) << msg;
  }
  // 503 gets its own wording; 410 falls to the general one, which still names the status.
  EXPECT_NE(http_status_message(503, "h").find("momentanément indisponible (erreur HTTP 503)"), std::string::npos);
  EXPECT_NE(http_status_message(410, "h").find("(HTTP 410)"), std::string::npos);
}

// ---- Over HTTPS: a loopback TLS server with certificates made at test time ----

enum class Trust { system_only, test_ca };

struct TlsCase {
  const char* name;
  bool other_name;  // the certificate names serveur.example, not 127.0.0.1
  Trust trust;
  bool accepted;
};

void PrintTo(const TlsCase& c, std::ostream* os) { *os << c.name; }

class FetchTlsTest : public ::testing::TestWithParam<TlsCase> {
 protected:
  // Built on first use and shared by all three parameter cases, so the certificates are made once
  // per test run.
  static test::TestPki& pki() {
    static test::TestPki p;
    return p;
  }
  void SetUp() override {
    for (const char* v : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
      qunsetenv(v);
    }
  }
  TempDir dir;
  // Atomic because the handler runs on the server's thread while the test reads it on its own.
  std::atomic<int> requests{0};
};

TEST_P(FetchTlsTest, DownloadOverHttps) {
  const TlsCase& c = GetParam();
  const std::string body = test::random_bytes(200'000);
  test::TlsLoopbackServer server(c.other_name ? pki().other_name() : pki().loopback());
  server.server().Get("/files/model.bin", [&](const httplib::Request&, httplib::Response& res) {
    ++requests;
    res.set_content(body, "application/octet-stream");
  });
  server.start();
  // The test CA file is trusted only in the test_ca cases; system_only leaves the variable empty,
  // so a certificate from the test CA must be refused.
  test::ScopedEnv env(CA_FILE_ENV, c.trust == Trust::test_ca ? pki().ca_file().string() : std::string());

  DownloadRequest r;
  r.url = server.base_url() + "/files/model.bin";
  r.part_file = dir.path() / "model.bin.part";
  r.retry_delay = std::chrono::milliseconds(0);
  // An accepted case returns here; the rest of the test is for refusals.
  if (c.accepted) {
    EXPECT_EQ(download_to_part(r), body.size());
    EXPECT_TRUE(read_file_bytes(r.part_file) == body);
    return;
  }
  try {
    download_to_part(r);
    FAIL() << "the download was accepted";
  } catch (const std::runtime_error& e) {
    // Both an unknown authority and a certificate naming serveur.example are reported as a failed
    // peer verification for 127.0.0.1.
    EXPECT_EQ(std::string(e.what()), transfer_failure_message(CURLE_PEER_FAILED_VERIFICATION, 0, false, "127.0.0.1"));
  }
  // A refused connection leaves no part behind.
  EXPECT_FALSE(std::filesystem::exists(r.part_file));
  EXPECT_EQ(requests.load(), 0) << "the request reached a server whose certificate was refused";
}

// The lambda turns each case's name into the suffix of its test name, so the three cases show as
// UntrustedAuthority, TrustedAuthority and NameOfAnotherServer.
INSTANTIATE_TEST_SUITE_P(Certificates, FetchTlsTest,
                         ::testing::Values(TlsCase{"UntrustedAuthority", false, Trust::system_only, false},
                                           TlsCase{"TrustedAuthority", false, Trust::test_ca, true},
                                           TlsCase{"NameOfAnotherServer", true, Trust::test_ca, false}),
                         [](const ::testing::TestParamInfo<TlsCase>& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace orvalis
