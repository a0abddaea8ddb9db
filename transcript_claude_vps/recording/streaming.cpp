#include "transcript_claude_vps/recording/streaming.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "transcript_claude_vps/recording/chunk_pool.h"
#include "transcript_claude_vps/recording/spool.h"
#include "transcript_claude_vps/shell/ui_post.h"
#include "transcript_claude_vps/speech/subtitle_credits.h"

namespace orvalis {

std::vector<AudioBlock> _live_chunks;
std::vector<AudioBlock> _full_chunks;
std::size_t _live_len = 0;

namespace {

std::mutex g_transcriber_mutex;
ChunkTranscriber g_transcriber;
// What closing the window did to the recording since the last Start.
enum class Abandon { no, keep_spool, drop };
std::atomic<Abandon> g_abandoned{Abandon::no};
bool abandoned() { return g_abandoned.load() != Abandon::no; }
bool dropped() { return g_abandoned.load() == Abandon::drop; }

// Set once the worker of the current recording has closed its spool (or left).
std::mutex g_drain_mutex;
std::condition_variable g_drain_cv;
bool g_drained = true;

void set_drained(bool value) {
  std::lock_guard lock(g_drain_mutex);
  g_drained = value;
  g_drain_cv.notify_all();
}
std::function<void(std::size_t)> g_cut_observer;  // set before a recording starts

ChunkTranscriber current_transcriber() {
  std::lock_guard lock(g_transcriber_mutex);
  if (g_transcriber) return g_transcriber;
  return &transcribe_chunk;
}

// The windows of one recording: texts are posted in window order whatever order the
// pool finishes them in, and the worker can wait until every one has been posted.
// It also adds up the subtitle credits the windows left out.
class WindowBook {
 public:
  explicit WindowBook(std::function<void(const std::string&)> post_text)
      : post_text_(std::move(post_text)) {}

  std::size_t next_index() {
    std::lock_guard lock(m_);
    return submitted_++;
  }

  // Window `index` is done (empty text when it failed). Posts, under the lock so
  // that posting order is window order, every text that is now next in line.
  void finish(std::size_t index, SpeechText text) {
    std::lock_guard lock(m_);
    dropped_credits_ += text.dropped_credits;
    ready_.emplace(index, std::move(text.text));
    for (auto it = ready_.find(posted_); it != ready_.end(); it = ready_.find(posted_)) {
      if (!it->second.empty()) post_text_(it->second);
      ready_.erase(it);
      ++posted_;
    }
    cv_.notify_all();
  }

  // Waits until every submitted window has been posted; gives up when the
  // recording is abandoned (the pool may have been shut down under it).
  void wait_all() {
    std::unique_lock lock(m_);
    while (posted_ < submitted_ && !abandoned()) {
      cv_.wait_for(lock, std::chrono::milliseconds(100));
    }
  }

  std::size_t dropped_credits() {
    std::lock_guard lock(m_);
    return dropped_credits_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::function<void(const std::string&)> post_text_;
  std::map<std::size_t, std::string> ready_;
  std::size_t submitted_ = 0;
  std::size_t posted_ = 0;
  std::size_t dropped_credits_ = 0;
};

void _transcribe_and_emit(const std::vector<float>& window, std::size_t index,
                          const std::shared_ptr<WindowBook>& book,
                          const ChunkTranscriber& transcribe) {
  SpeechText text;
  try {
    text = transcribe(window);
  } catch (...) {
    // A failed window counts as transcribed with no text.
  }
  book->finish(index, std::move(text));
}

// Posts the completion step when the worker leaves, however it leaves.
class CompletionGuard {
 public:
  explicit CompletionGuard(std::function<void()> complete) : complete_(std::move(complete)) {}
  ~CompletionGuard() {
    if (abandoned() || !complete_) return;
    post_to_ui(complete_);
  }

 private:
  std::function<void()> complete_;
};

void post_line(const StreamingHooks& hooks, const std::string& line) {
  if (hooks.log) post_to_ui([log = hooks.log, line] { log(line); });
}

}  // namespace

void set_chunk_transcriber_for_tests(ChunkTranscriber transcriber) {
  std::lock_guard lock(g_transcriber_mutex);
  g_transcriber = std::move(transcriber);
}

void set_window_cut_observer(std::function<void(std::size_t)> observer) {
  std::lock_guard lock(g_transcriber_mutex);
  g_cut_observer = std::move(observer);
}

void reset_recording_buffers() {
  _live_chunks.clear();
  _full_chunks.clear();
  _live_len = 0;
  begin_capture();
  g_abandoned.store(Abandon::no);
  set_drained(false);
}

void abandon_recording() {
  g_abandoned.store(Abandon::drop);
  spool_discard();
}

bool abandon_stopped_recording(std::chrono::milliseconds bound) {
  Abandon expected = Abandon::no;
  g_abandoned.compare_exchange_strong(expected, Abandon::keep_spool);
  std::unique_lock lock(g_drain_mutex);
  return g_drain_cv.wait_for(lock, bound, [] { return g_drained; });
}

bool recording_abandoned() { return abandoned(); }
bool recording_dropped() { return dropped(); }

std::vector<float> join_chunks(const std::vector<AudioBlock>& chunks) {
  std::size_t n = 0;
  for (const auto& c : chunks) n += c.size();
  std::vector<float> out;
  out.reserve(n);
  for (const auto& c : chunks) out.insert(out.end(), c.begin(), c.end());
  return out;
}

void cut_windows(const std::function<void(std::vector<float>)>& submit) {
  // Position of the live buffer's first sample: block `head`, sample `skip` of it.
  // Blocks before it are dropped once, after the last cut of the pass.
  std::size_t head = 0;
  std::size_t skip = 0;
  while (_live_len >= WINDOW_SAMPLES) {
    std::vector<float> window;
    window.reserve(WINDOW_SAMPLES);
    for (std::size_t b = head, off = skip; window.size() < WINDOW_SAMPLES; ++b, off = 0) {
      const AudioBlock& block = _live_chunks[b];
      const std::size_t n = std::min(block.size() - off, WINDOW_SAMPLES - window.size());
      window.insert(window.end(), block.begin() + off, block.begin() + off + n);
    }
    // The next window starts STEP_SAMPLES later: the window's last second, and any
    // samples past its end, stay in the live buffer.
    for (std::size_t advance = STEP_SAMPLES; advance > 0;) {
      const std::size_t left = _live_chunks[head].size() - skip;
      if (left <= advance) {
        advance -= left;
        ++head;
        skip = 0;
      } else {
        skip += advance;
        advance = 0;
      }
    }
    _live_len -= STEP_SAMPLES;
    submit(std::move(window));
  }
  if (head == 0 && skip == 0) return;
  AudioBlock& first = _live_chunks[head];
  first.erase(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(skip));
  _live_chunks.erase(_live_chunks.begin(), _live_chunks.begin() + static_cast<std::ptrdiff_t>(head));
}

namespace {
struct OwnedWorker {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> ended;
};
std::mutex g_workers_mutex;
std::vector<OwnedWorker> g_workers;
}  // namespace

void start_whisper_worker(StreamingHooks hooks) {
  std::lock_guard lock(g_workers_mutex);
  std::erase_if(g_workers, [](OwnedWorker& w) {
    if (!w.ended->load()) return false;
    w.thread.join();
    return true;
  });
  auto ended = std::make_shared<std::atomic<bool>>(false);
  g_workers.push_back({std::thread([hooks = std::move(hooks), ended]() mutable {
                         whisper_worker(std::move(hooks));
                         ended->store(true);
                       }),
                       ended});
}

void join_whisper_workers() {
  std::vector<OwnedWorker> workers;
  {
    std::lock_guard lock(g_workers_mutex);
    workers.swap(g_workers);
  }
  for (auto& w : workers) w.thread.join();
}

void whisper_worker(StreamingHooks hooks) {
  // Declared first: said last, however the worker leaves.
  struct Drained {
    ~Drained() { set_drained(true); }
  } drained;
  CompletionGuard completion(hooks.complete);
  const ChunkTranscriber transcribe = current_transcriber();
  std::function<void(std::size_t)> cut_observer;
  {
    std::lock_guard lock(g_transcriber_mutex);
    cut_observer = g_cut_observer;
  }
  auto append = hooks.append_live;
  auto book = std::make_shared<WindowBook>([append](const std::string& text) {
    if (append) post_to_ui([append, text] { append(text); });
  });

  // Closed before the completion step is posted (declared after `completion`).
  WorkerSpool spool([&hooks](const std::string& warning) { post_line(hooks, warning); });

  std::vector<AudioBlock> taken;
  for (;;) {
    if (dropped()) return;
    // The capture test comes first: a block queued just before it ended is then
    // still seen by the emptiness test.
    const bool ended = capture_ended();
    const bool empty = audio_queue.empty();
    if (ended && empty) break;

    audio_queue.take_all(taken);
    spool.append(taken);
    for (auto& block : taken) {
      _live_len += block.size();
      _live_chunks.push_back(block);
      _full_chunks.push_back(std::move(block));
    }
    taken.clear();

    // Every whole window is cut now, however many blocks arrived since the last
    // pass: a worker that fell behind (busy CPU, slow disk) catches up in one pass
    // instead of letting the live buffer grow. After closing, nothing more is
    // transcribed: the blocks only go on into the spool.
    if (!abandoned()) {
      cut_windows([&](std::vector<float> window) {
        const std::size_t index = book->next_index();
        const bool queued = _chunk_pool().submit(
            [window = std::move(window), index, book, transcribe] {
              _transcribe_and_emit(window, index, book, transcribe);
            });
        if (!queued) book->finish(index, {});
        if (cut_observer) cut_observer(index);
      });
    }
    std::this_thread::sleep_for(WORKER_PAUSE);
  }
  // The whole recording is in the spool: closed now, before the slow part, so that
  // closing the window from here on loses nothing.
  spool.end();
  set_drained(true);
  if (abandoned()) return;

  if (_live_len > TAIL_MIN_SAMPLES && hooks.tail_status) post_to_ui(hooks.tail_status);
  book->wait_all();
  if (abandoned()) return;
  std::size_t dropped_credits = book->dropped_credits();
  if (_live_len > TAIL_MIN_SAMPLES) {
    try {
      const SpeechText tail = transcribe(join_chunks(_live_chunks));
      dropped_credits += tail.dropped_credits;
      if (!tail.text.empty() && append) post_to_ui([append, text = tail.text] { append(text); });
    } catch (const std::exception& e) {
      post_line(hooks, std::string("Transcription de la fin de l'enregistrement impossible : ") +
                           e.what());
    } catch (...) {
      post_line(hooks, "Transcription de la fin de l'enregistrement impossible.");
    }
  }
  if (dropped_credits > 0) post_line(hooks, dropped_credits_line(dropped_credits));
}

}  // namespace orvalis
