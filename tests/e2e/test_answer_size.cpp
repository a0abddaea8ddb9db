// A service (or something pretending to be it) that answers far more than a letter:
// the answer is refused with a French message instead of filling the memory, while
// a large but sane letter still arrives whole.
#include <gtest/gtest.h>
#include <httplib.h>

#include <string>
#include <chrono>
#include <thread>

#include "core/net/http.h"

namespace orvalis {
namespace {

class BigAnswerServer {
 public:
  BigAnswerServer() {
    server_.Post("/api/transcribe", [this](const httplib::Request&, httplib::Response& res) {
      if (chunked_) {
        // No length announced: the size is only known while reading.
        const std::size_t total = size_;
        res.set_chunked_content_provider("application/json",
                                         [total, sent = std::size_t{0}](std::size_t, httplib::DataSink& sink) mutable {
                                           static const std::string block(64 * 1024, 'x');
                                           if (sent >= total) {
                                             sink.done();
                                             return true;
                                           }
                                           const std::size_t n = std::min(block.size(), total - sent);
                                           sent += n;
                                           return sink.write(block.data(), n);
                                         });
      } else {
        res.set_content(body_, "application/json");
      }
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~BigAnswerServer() {
    server_.stop();
    thread_.join();
  }
  void answer(std::string body) {
    chunked_ = false;
    body_ = std::move(body);
  }
  void answer_chunked(std::size_t size) {
    chunked_ = true;
    size_ = size;
  }
  HttpResponse post() const {
    HttpRequest r;
    r.method = HttpRequest::Method::post;
    r.url = "http://127.0.0.1:" + std::to_string(port_) + "/api/transcribe";
    r.body = "{\"transcript\":\"Consultation.\"}";
    r.content_type = "application/json";
    r.timeout = std::chrono::seconds(30);
    return http_send(r);
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  bool chunked_ = false;
  std::string body_;
  std::size_t size_ = 0;
};

std::string error_of(const BigAnswerServer& s) {
  try {
    s.post();
  } catch (const TransportError& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(AnswerSize, LargeLetterArrivesWhole) {
  BigAnswerServer s;
  // 2 MB of text: far beyond any real letter, still well inside the limit.
  const std::string body = "{\"observation\":\"" + std::string(2u << 20, 'e') + "\"}";
  s.answer(body);
  const HttpResponse r = s.post();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body.size(), body.size());
  EXPECT_EQ(r.body, body);
}

TEST(AnswerSize, OversizedAnswerIsRefusedWithItsMessage) {
  BigAnswerServer s;
  struct Case {
    const char* name;
    bool chunked;
    std::size_t size;
  };
  for (const Case c : {Case{"announced length", false, MAX_RESPONSE_BYTES + 1},
                       Case{"chunked, no length", true, MAX_RESPONSE_BYTES + (1u << 20)}}) {
    SCOPED_TRACE(c.name);
    if (c.chunked) {
      s.answer_chunked(c.size);
    } else {
      s.answer(std::string(c.size, 'x'));
    }
    EXPECT_EQ(error_of(s), too_large_message());
  }
  EXPECT_EQ(too_large_message(), "Réponse du service trop volumineuse (plus de 16 Mo) : elle a été abandonnée.");
  // The same exchange still works once the answer is back to a sane size.
  s.answer("{\"observation\":\"ok\"}");
  EXPECT_EQ(s.post().body, "{\"observation\":\"ok\"}");
}

}  // namespace
}  // namespace orvalis
