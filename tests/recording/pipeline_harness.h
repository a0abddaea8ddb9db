#pragma once
// Runs whole recordings through a consultation with a fake input stream and a
// scripted recogniser, collecting what reaches the UI thread.
#include <QCoreApplication>
#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/recording/audio_stream.h"
#include "core/recording/capture.h"
#include "core/recording/consultation.h"
#include "testing/fake_stream.h"
#include "core/recording/streaming.h"
#include "core/async/ui_post.h"
#include "core/speech/recogniser.h"

namespace orvalis::testing {

// Start preloads the recogniser: one that is never asked anything, for tests whose
// windows go to a scripted chunk transcriber.
class IdleModel : public SpeechModel {
 public:
  void transcribe(const std::vector<float>&, const TranscribeOptions&, const SegmentCallback&) override {}
  std::string engine_name() const override { return "idle"; }
};

// Where a window or the tail starts in the source: the recogniser is handed copies,
// so they are found by content.
inline long find_offset(const std::vector<float>& source, const std::vector<float>& piece) {
  if (piece.empty()) return -1;
  const std::size_t probe = std::min<std::size_t>(16, piece.size());
  for (std::size_t off = 0; off + piece.size() <= source.size(); ++off) {
    bool same = true;
    for (std::size_t i = 0; i < probe && same; ++i) same = source[off + i] == piece[i];
    if (same && std::equal(piece.begin(), piece.end(), source.begin() + off)) return long(off);
  }
  return -1;
}

// Pumps the UI thread's event loop until `done` holds or the time is up.
inline bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // deleteLater() is honoured only by a running event loop: do its part.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

struct PieceSeen {
  long offset;
  std::size_t length;
};

class PipelineHarness {
 public:
  // `script` maps the offset of a window/tail to its text (or throws). An empty
  // script hands every window and the tail to the real transcribe_chunk, for
  // tests that script the recogniser underneath.
  using Script = std::function<SpeechText(long offset, std::size_t length)>;

  PipelineHarness() { ui_post_install(&owner_); }

  std::vector<float> source;
  std::vector<PieceSeen> seen;      // every recogniser call, in call order
  std::vector<std::string> events;  // what ran on the UI thread, in order
  int completions = 0;

  // Runs one recording of `samples`, delivered every `period` (0: all at once).
  void record(std::vector<float> samples, Script script,
              std::chrono::microseconds period = std::chrono::microseconds(0)) {
    source = samples;
    feed = std::make_shared<FakeFeed>();
    feed->samples = std::move(samples);
    feed->period = period;
    consultation = std::make_unique<Consultation>(storage, folder, seams(script));
    consultation->start_capture(std::chrono::seconds(4));
    consultation->start_whisper_worker(hooks());
    feed->wait_delivered(std::chrono::seconds(60));
    consultation->stop_capture(std::chrono::seconds(4));
    pump_until([&] { return completions > 0; }, std::chrono::seconds(60));
    consultation->join_whisper_worker();
    // Anything posted late would show up now.
    pump_until([] { return false; }, std::chrono::milliseconds(60));
  }

  // The scripted recogniser and the fake stream fed by `feed`.
  ConsultationSeams seams(Script script) {
    ConsultationSeams s;
    s.transcriber = [this, script](const std::vector<float>& audio) {
      const long off = find_offset(source, audio);
      {
        std::lock_guard lock(m_);
        seen.push_back({off, audio.size()});
      }
      return script ? script(off, audio.size()) : transcribe_chunk(audio);
    };
    s.open_stream = fake_stream_factory(feed);
    return s;
  }

  StreamingHooks hooks() {
    StreamingHooks h;
    h.post = post_to_ui;
    h.append_live = [this](const std::string& t) { events.push_back("text:" + t); };
    h.tail_status = [this] { events.push_back("tail_status"); };
    h.log = [this](const std::string& l) { events.push_back("log:" + l); };
    h.complete = [this] {
      ++completions;
      events.push_back("complete");
    };
    return h;
  }

  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto& e : events)
      if (e.rfind("text:", 0) == 0) out.push_back(e.substr(5));
    return out;
  }

  std::shared_ptr<FakeFeed> feed;
  std::filesystem::path folder;  // of the consultations recorded; none by default
  Storage storage{std::filesystem::path()};  // where they are kept, with `folder`
  std::unique_ptr<Consultation> consultation;  // the last recording's

 private:
  QObject owner_;
  std::mutex m_;
};

}  // namespace orvalis::testing
