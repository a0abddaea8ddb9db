#include "core/recording/consultation.h"

#include <map>
#include <stdexcept>

#include "core/base/file_writer.h"
#include "core/base/folders.h"
#include "core/base/paths.h"
#include "core/recording/chunk_pool.h"
#include "core/speech/recogniser.h"

namespace orvalis {
namespace {

// How long the end of a consultation waits for a stream still open to stop.
constexpr std::chrono::milliseconds END_STOP_BOUND{500};

// The windows of one recording: texts are posted in window order whatever order the
// pool finishes them in, and the worker can wait until every one has been posted.
// It also adds up the segments the windows left out (subtitle credits, recited lexicons).
class WindowBook {
 public:
  explicit WindowBook(std::function<void(const std::string&)> post_text)
      : post_text_(std::move(post_text)) {}

  std::size_t next_index() {
    std::lock_guard lock(m_);
    return submitted_++;
  }

  // Windows cut and not yet done.
  std::size_t in_flight() {
    std::lock_guard lock(m_);
    return submitted_ - finished_;
  }

  // Waits, at most `bound`, until fewer than MAX_WINDOWS_IN_FLIGHT are in flight.
  void wait_for_room(std::chrono::milliseconds bound) {
    std::unique_lock lock(m_);
    cv_.wait_for(lock, bound, [&] { return submitted_ - finished_ < MAX_WINDOWS_IN_FLIGHT; });
  }

  // Window `index` is done (empty text when it failed). Posts, under the lock so
  // that posting order is window order, every text that is now next in line.
  void finish(std::size_t index, SpeechText text) {
    std::lock_guard lock(m_);
    ++finished_;
    dropped_.count_dropped(text);
    ready_.emplace(index, std::move(text.text));
    for (auto it = ready_.find(posted_); it != ready_.end(); it = ready_.find(posted_)) {
      if (!it->second.empty()) post_text_(it->second);
      ready_.erase(it);
      ++posted_;
    }
    cv_.notify_all();
  }

  // Waits until every submitted window has been posted; gives up once `give_up`
  // holds (the recording abandoned: the pool may have been shut down under it).
  void wait_all(const std::function<bool()>& give_up) {
    std::unique_lock lock(m_);
    while (posted_ < submitted_ && !give_up()) {
      cv_.wait_for(lock, std::chrono::milliseconds(100));
    }
  }

  SpeechText dropped() {
    std::lock_guard lock(m_);
    return dropped_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::function<void(const std::string&)> post_text_;
  std::map<std::size_t, std::string> ready_;
  std::size_t submitted_ = 0;
  std::size_t posted_ = 0;
  std::size_t finished_ = 0;
  SpeechText dropped_;  // what the windows left out (counts only)
};

void _transcribe_and_emit(const std::vector<float>& window, std::size_t index,
                          const std::shared_ptr<WindowBook>& book, const ChunkTranscriber& transcribe) {
  SpeechText text;
  try {
    text = transcribe(window);
  } catch (...) {
    // A failed window counts as transcribed with no text.
  }
  book->finish(index, std::move(text));
}

// Runs `prepare` on the window pool. The flag returned turns true once the task is
// gone, whether it ran (and how it ended: a failure shows at the first window) or
// was dropped by a pool shut down.
std::shared_ptr<std::atomic<bool>> start_preparing(const LivePreparer& prepare) {
  auto ready = std::make_shared<std::atomic<bool>>(!prepare);
  if (!prepare) return ready;
  std::shared_ptr<void> mark(nullptr, [ready](void*) { ready->store(true); });
  _chunk_pool().submit([prepare, mark = std::move(mark)] {
    try {
      prepare();
    } catch (...) {
    }
  });
  return ready;
}

void post_line(const StreamingHooks& hooks, const std::string& line) {
  if (hooks.log) hooks.post([journal = hooks.log, line] { journal(line); });
}

ConsultationSeams with_defaults(ConsultationSeams s, LexiconPtr lexicon) {
  if (!s.transcriber) {
    s.transcriber = default_chunk_transcriber(std::move(lexicon));
    s.prepare = default_live_preparer();
  }
  if (!s.open_stream) s.open_stream = default_audio_stream_factory();
  if (!s.on_window_cut) s.on_window_cut = window_cut_observer();
  return s;
}

std::string failure_text(const char* file, const std::string& error) {
  return std::string("Impossible d'enregistrer le fichier « ") + file + " » :\n" + error;
}

}  // namespace

Consultation::Consultation(Storage storage, std::filesystem::path folder, ConsultationSeams seams,
                           LexiconPtr lexicon)
    : storage_(std::move(storage)),
      folder_(std::move(folder)),
      seams_(with_defaults(std::move(seams), std::move(lexicon))),
      capture_(std::make_shared<Capture>()),
      spool_(storage_, folder_) {}

Consultation::~Consultation() {
  if (!worker_ended()) {
    if (is_recording()) {
      abandon_recording();
    } else {
      Abandon expected = Abandon::no;
      abandoned_.compare_exchange_strong(expected, Abandon::keep_spool);
    }
  }
  capture_->is_recording.store(false);
  if (stream_) stop_stream_bounded(std::move(stream_), END_STOP_BOUND);
  join_whisper_worker();
  std::unique_lock lock(hold_mutex_);
  hold_cv_.wait(lock, [this] { return holds_ == 0; });
}

void Consultation::start_capture(std::chrono::milliseconds close_bound) {
  capture_->reset_vu();
  capture_->is_recording.store(true);
  try {
    stream_ = seams_.open_stream(capture_);
    stream_->start();
  } catch (...) {
    capture_->is_recording.store(false);
    // Opened but not started: closed quietly, never left to hang the window.
    if (stream_) stop_stream_bounded(std::move(stream_), close_bound);
    throw;
  }
}

StreamStopOutcome Consultation::stop_capture(std::chrono::milliseconds bound) {
  capture_->is_recording.store(false);
  capture_->reset_vu();
  if (!stream_) return StreamStopOutcome{true, false, {}};
  return stop_stream_bounded(std::move(stream_), bound);
}

void Consultation::start_whisper_worker(StreamingHooks hooks) {
  if (worker_.joinable()) return;
  if (!hooks.post) throw std::invalid_argument("a consultation's worker reports through a poster");
  {
    std::lock_guard lock(drain_mutex_);
    drained_ = false;
  }
  worker_ended_.store(false);
  // The consultation joins this thread before it goes: `this` outlives it.
  worker_ = std::thread([this, hooks = std::move(hooks)]() mutable {
    whisper_worker(std::move(hooks));
    worker_ended_.store(true);
  });
}

void Consultation::join_whisper_worker() {
  if (worker_.joinable()) worker_.join();
}

std::shared_ptr<void> Consultation::hold_while_saving() {
  {
    std::lock_guard lock(hold_mutex_);
    ++holds_;
  }
  return std::shared_ptr<void>(nullptr, [this](void*) {
    std::lock_guard lock(hold_mutex_);
    --holds_;
    hold_cv_.notify_all();
  });
}

bool Consultation::saving() const {
  std::lock_guard lock(hold_mutex_);
  return holds_ > 0;
}

void Consultation::set_drained() {
  std::lock_guard lock(drain_mutex_);
  drained_ = true;
  drain_cv_.notify_all();
}

void Consultation::abandon_recording() {
  abandoned_.store(Abandon::drop);
  spool_.discard();
}

bool Consultation::abandon_stopped_recording(std::chrono::milliseconds bound) {
  Abandon expected = Abandon::no;
  abandoned_.compare_exchange_strong(expected, Abandon::keep_spool);
  std::unique_lock lock(drain_mutex_);
  return drain_cv_.wait_for(lock, bound, [this] { return drained_; });
}

bool Consultation::recording_abandoned() const { return abandoned(); }
bool Consultation::recording_dropped() const { return dropped(); }

std::size_t Consultation::cut_windows(const std::function<void(std::vector<float>)>& submit,
                                      std::size_t max_windows, std::size_t first_window) {
  return orvalis::cut_windows(_full_chunks, _live, submit, max_windows, first_window);
}

// What the worker keeps from one pass to the next.
struct Consultation::WorkerRun {
  WorkerRun(const StreamingHooks& h, std::shared_ptr<WindowBook> b, WorkerSpool& s,
            std::shared_ptr<std::atomic<bool>> p)
      : hooks(h), book(std::move(b)), spool(s), prepared(std::move(p)) {}
  const StreamingHooks& hooks;
  std::shared_ptr<WindowBook> book;
  WorkerSpool& spool;
  std::shared_ptr<std::atomic<bool>> prepared;
  std::function<void(std::vector<float>)> submit_window;
  std::vector<AudioBlock> taken;
  std::size_t windows_cut = 0;
  // A whole window waits in the live buffer because the bound was reached: the
  // next window cut is a catch-up window.
  bool held_back = false;
  bool spool_ended = false;
};

void Consultation::whisper_worker(StreamingHooks hooks) {
  if (!hooks.post) throw std::invalid_argument("a consultation's worker reports through a poster");
  // Every text goes into the transcript first, then to whoever shows it.
  hooks.append_live = [transcript = transcript_, view = std::move(hooks.append_live)](const std::string& text) {
    *transcript += joined_window_text(*transcript, text);
    if (view) view(text);
  };
  // Declared first: said last, however the worker leaves.
  struct Drained {
    Consultation& c;
    ~Drained() { c.set_drained(); }
  } drained{*this};
  // Posts the completion step when the worker leaves, however it leaves, unless
  // the recording was abandoned.
  struct Completion {
    Consultation& c;
    const StreamingHooks& hooks;
    ~Completion() {
      if (!c.abandoned() && hooks.complete) hooks.post(hooks.complete);
    }
  } completion{*this, hooks};
  auto book = std::make_shared<WindowBook>([post = hooks.post, append = hooks.append_live](const std::string& text) {
    if (append) post([append, text] { append(text); });
  });
  // Closed before the completion step is posted (declared after `completion`).
  WorkerSpool spool(spool_, [&hooks](const std::string& warning) { post_line(hooks, warning); });
  // The recogniser gets ready while the first window's audio comes; no window is
  // cut before, so the first one finds it ready.
  WorkerRun run(hooks, book, spool, start_preparing(seams_.prepare));
  run.submit_window = [this, book](std::vector<float> window) {
    const std::size_t index = book->next_index();
    const bool queued = _chunk_pool().submit([window = std::move(window), index, book, transcribe = seams_.transcriber] {
      _transcribe_and_emit(window, index, book, transcribe);
    });
    if (!queued) book->finish(index, {});
    if (seams_.on_window_cut) seams_.on_window_cut(index);
  };

  for (;;) {
    if (dropped()) return;
    if (!worker_pass(run)) break;
  }
  if (!run.spool_ended) {
    spool.end();
    set_drained();
  }
  if (abandoned()) return;
  worker_finish(run);
}

bool Consultation::worker_pass(WorkerRun& run) {
  Capture& capture = *capture_;
  // The capture test comes first: a block queued just before it ended is then
  // still seen by the emptiness test.
  const bool ended = capture.capture_ended();
  const bool empty = capture.audio_queue.empty();
  if (ended && empty && !run.spool_ended) {
    // The whole recording is in the spool: closed now, before the slow part (the
    // windows held back, the tail), so that closing the window from here on loses
    // nothing.
    run.spool.end();
    set_drained();
    run.spool_ended = true;
  }
  if (ended && empty && (abandoned() || _live.length < WINDOW_SAMPLES)) return false;

  capture.audio_queue.take_all(run.taken);
  run.spool.append(run.taken);
  for (auto& block : run.taken) {
    _live.length += block.size();
    _full_chunks.push_back(std::move(block));
  }
  run.taken.clear();
  cut_what_the_bound_allows(run);
  if (run.held_back && !abandoned()) {
    run.book->wait_for_room(WORKER_PAUSE);
  } else {
    std::this_thread::sleep_for(WORKER_PAUSE);
  }
  return true;
}

// Every whole window is cut now that the bound allows, however many blocks
// arrived since the last pass: a worker that fell behind (busy CPU, slow disk)
// catches up in one pass. Past the bound the audio waits in the live buffer and
// goes into one catch-up window when room comes back. After closing, nothing
// more is transcribed: the blocks only go on into the spool.
void Consultation::cut_what_the_bound_allows(WorkerRun& run) {
  if (abandoned() || _live.length < WINDOW_SAMPLES || !run.prepared->load()) return;
  const std::size_t in_flight = run.book->in_flight();
  const std::size_t room = in_flight < MAX_WINDOWS_IN_FLIGHT ? MAX_WINDOWS_IN_FLIGHT - in_flight : 0;
  const std::size_t cut =
      cut_windows(run.submit_window, room, run.held_back ? CATCH_UP_WINDOW_SAMPLES : WINDOW_SAMPLES);
  run.windows_cut += cut;
  if (cut > 0) run.held_back = false;
  if (_live.length >= WINDOW_SAMPLES && !run.held_back) {
    run.held_back = true;
    if (seams_.on_window_held) seams_.on_window_held(run.windows_cut);
  }
}

// After the recording: the windows still in flight, then the tail, then the
// subtitle credits left out.
void Consultation::worker_finish(WorkerRun& run) {
  const StreamingHooks& hooks = run.hooks;
  if (_live.length > TAIL_MIN_SAMPLES && hooks.tail_status) hooks.post(hooks.tail_status);
  while (!run.prepared->load() && !abandoned()) std::this_thread::sleep_for(WORKER_PAUSE);
  run.book->wait_all([this] { return abandoned(); });
  if (abandoned()) return;
  SpeechText dropped = run.book->dropped();
  if (_live.length > TAIL_MIN_SAMPLES) {
    try {
      const SpeechText tail = seams_.transcriber(live_samples(_full_chunks, _live));
      dropped.count_dropped(tail);
      if (!tail.text.empty() && hooks.append_live)
        hooks.post([append = hooks.append_live, text = tail.text] { append(text); });
    } catch (const std::exception& e) {
      post_line(hooks, std::string("Transcription de la fin de l'enregistrement impossible : ") + e.what());
    } catch (...) {
      post_line(hooks, "Transcription de la fin de l'enregistrement impossible.");
    }
  }
  for (const std::string& line : dropped_lines(dropped)) post_line(hooks, line);
}

SaveReport Consultation::_save_audio_and_transcript(const std::string& transcript, const JournalFn& journal) {
  SaveReport report;
  std::size_t total = 0;
  for (const auto& c : _full_chunks) total += c.size();

  if (total == 0) {
    report.no_audio = true;
    journal("Aucun son reçu du microphone : pas de fichier audio.");
  } else {
    try {
      if (folder_.empty()) throw std::runtime_error("Session non initialisée.");
      const auto wav_path = folder_ / AUDIO_FILE;
      {
        // Converted block by block: no joined float copy of the whole recording.
        std::vector<std::int16_t> pcm;
        pcm.reserve(total);
        for (const auto& c : _full_chunks) {
          for (float s : c) pcm.push_back(float_to_pcm16(s));
        }
        write_wav_pcm16(storage_.io(), wav_path, pcm);
      }
      report.audio_saved = true;
      journal("Audio sauvegardé : " + path_utf8(wav_path));
      _copy_wav_to_archive(storage_, wav_path, journal);
    } catch (const std::exception& e) {
      report.failures.push_back(failure_text(AUDIO_FILE, e.what()));
      journal(std::string("Erreur d'enregistrement audio : ") + e.what());
    }
  }
  spool_.after_save(report.audio_saved || report.no_audio, journal);
  if (!report.audio_saved && !report.no_audio && !spool_.path().empty()) {
    // The box tells the doctor too, not only the journal: the recording is not lost.
    std::error_code ec;
    if (std::filesystem::is_regular_file(spool_.path(), ec) && !report.failures.empty()) {
      report.failures.front() += "\n\n" + recovery_copy_notice(spool_.path());
    }
  }

  try {
    if (folder_.empty()) throw std::runtime_error("Session non initialisée.");
    const auto txt_path = folder_ / RAW_TRANSCRIPT_FILE;
    _save(storage_.io(), txt_path, transcript);
    report.transcript_saved = true;
    journal("Transcription brute : " + path_utf8(txt_path));
  } catch (const std::exception& e) {
    report.failures.push_back(failure_text(RAW_TRANSCRIPT_FILE, e.what()));
    journal(std::string("Erreur d'enregistrement de la transcription : ") + e.what());
  }
  return report;
}

// ---- Consultations kept until they end ---------------------------------------------

namespace {
// Built on first use, after the window pool: it is gone before the pool at exit, so
// a worker joined here still finds the pool.
std::vector<std::unique_ptr<Consultation>>& kept() {
  static std::vector<std::unique_ptr<Consultation>> consultations;
  return consultations;
}
std::mutex g_kept_mutex;
}  // namespace

void keep_until_exit(std::unique_ptr<Consultation> consultation) {
  std::vector<std::unique_ptr<Consultation>> ended;
  {
    _chunk_pool();  // made before the list, so that it is gone after it
    std::lock_guard lock(g_kept_mutex);
    auto& all = kept();
    for (auto it = all.begin(); it != all.end();) {
      if ((*it)->worker_ended() && !(*it)->saving()) {
        ended.push_back(std::move(*it));
        it = all.erase(it);
      } else {
        ++it;
      }
    }
    if (consultation) all.push_back(std::move(consultation));
  }
  // Destroyed (joined) outside the lock; their workers have returned.
}

void join_whisper_workers() {
  std::vector<std::unique_ptr<Consultation>> all;
  {
    std::lock_guard lock(g_kept_mutex);
    all.swap(kept());
  }
  all.clear();
}

}  // namespace orvalis
