#pragma once
// One consultation from Start to completion: its capture (recording flag, queue,
// levels), its input stream, its live and full buffers, its spool, its folder, its
// transcript, the doctor's lexicon it is decoded with, what closing the window did
// to it, and its streaming worker. The worker turns the queued blocks into 5 s
// windows overlapping by 1 s, has them transcribed on the window pool, at most
// MAX_WINDOWS_IN_FLIGHT at a time (streaming.h says what happens past that bound),
// appends their texts in window order to the transcript (and hands each to the
// view), transcribes the tail after Stop and then posts the completion step,
// exactly once.
//
// Threads: everything but the worker's body runs on the thread that owns the
// object (the UI thread in the program). The worker alone writes the buffers while
// it runs; the owner reads them after the completion step was posted. The owner
// waits for the worker when the object ends (the destructor): a consultation still
// recording is dropped first, a stopped one only stops transcribing (its spool
// stays whole). Failures to open or start the stream throw std::runtime_error;
// nothing else throws except std::bad_alloc.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/recording/audio_stream.h"
#include "core/recording/capture.h"
#include "core/recording/completion.h"
#include "core/recording/spool.h"
#include "core/recording/streaming.h"

namespace orvalis {

// What a consultation is given instead of the process's defaults (the recogniser,
// PortAudio, no diagnostics observer). Empty members take the defaults; a
// transcriber given without `prepare` is prepared by nothing.
struct ConsultationSeams {
  ChunkTranscriber transcriber;
  LivePreparer prepare;
  AudioStreamFactory open_stream;
  WindowCutObserver on_window_cut;
  WindowHeldObserver on_window_held;
};

class Consultation {
 public:
  // A consultation whose files go to `folder`, written through the storage's io,
  // its recovery copy in the storage's recovery folder and its archive copy in its
  // WAV archive; an empty path: nothing can be saved and no recovery copy is written.
  // Without a transcriber in `seams`, its windows are decoded with `lexicon` (the
  // words of the doctor who pressed Start, whoever is logged in later).
  Consultation(Storage storage, std::filesystem::path folder, ConsultationSeams seams = {},
               LexiconPtr lexicon = {});
  ~Consultation();
  Consultation(const Consultation&) = delete;
  Consultation& operator=(const Consultation&) = delete;

  const std::filesystem::path& folder() const { return folder_; }
  Capture& capture() { return *capture_; }
  const Capture& capture() const { return *capture_; }
  bool is_recording() const { return capture_->is_recording.load(); }
  RecordingSpool& spool() { return spool_; }

  // The transcript: the windows' texts in window order (joined_window_text) with
  // the doctor's edits. What the completion step saves and sends, whatever a
  // screen shows of it. Owner's thread.
  const std::string& transcript() const { return *transcript_; }
  // The doctor's edit: the whole transcript as it now stands. Owner's thread.
  void set_transcript(std::string text) { *transcript_ = std::move(text); }

  // Start: opens this consultation's input stream and starts it with the recording
  // flag set. On failure the flag is clear, a stream opened but not started is
  // closed (waiting at most `close_bound`), and the library's text is thrown.
  void start_capture(std::chrono::milliseconds close_bound);
  // Runs whisper_worker on the consultation's own thread. Once. Throws
  // std::invalid_argument when the hooks have no poster.
  void start_whisper_worker(StreamingHooks hooks);
  // Stop: clears the flag and the levels, then aborts and closes the stream, waiting
  // at most `bound` (stop_stream_bounded). Without a stream: nothing to stop.
  StreamStopOutcome stop_capture(std::chrono::milliseconds bound);

  // Closing the window during the recording: the worker stops at its next pass,
  // skips the tail and posts nothing more; the spool is deleted.
  void abandon_recording();
  // Closing the window after Stop, before the completion step has run: the worker
  // still drains the queue into the spool and closes it, then stops without
  // transcribing or posting anything more. The spool stays, whole, for the
  // recovery at the next start. Waits at most `bound` for the spool to be closed;
  // false when it was not.
  bool abandon_stopped_recording(std::chrono::milliseconds bound);
  // Either of the two above.
  bool recording_abandoned() const;
  // The first of the two above.
  bool recording_dropped() const;

  // The worker has returned (or was never started).
  bool worker_ended() const { return worker_ended_.load(); }
  // The completion step's saving, on another thread: while the token lives the
  // consultation is not let go (keep_until_exit) and its destructor waits for it.
  std::shared_ptr<void> hold_while_saving();
  // A token of hold_while_saving() still lives.
  bool saving() const;
  // Waits for the worker to return. Owner's thread.
  void join_whisper_worker();

  // Body of the streaming worker. Returns right after it has posted the completion
  // step (or after an abandonment). Run by start_whisper_worker. Every report goes
  // through `hooks.post`; throws std::invalid_argument without one. Each text is
  // added to the transcript where `post` delivers it, before `hooks.append_live`.
  void whisper_worker(StreamingHooks hooks);

  // cut_windows (streaming.h) over this consultation's live buffer.
  std::size_t cut_windows(const std::function<void(std::vector<float>)>& submit,
                          std::size_t max_windows = SIZE_MAX, std::size_t first_window = WINDOW_SAMPLES);

  // Completion step: saves the full recording (`_full_chunks`) as "audio.wav" in
  // the folder, copies it to the archive, then saves `transcript` (already
  // trimmed) as "transcription_brute.txt". A failure on one file is reported in
  // the journal and in the returned failures, and the other file is still
  // written. The recovery copy goes once the audio is safe; when "audio.wav" fails
  // and the copy is kept, its failure text ends with recovery_copy_notice().
  SaveReport _save_audio_and_transcript(const std::string& transcript, const JournalFn& journal);

  // The full recording, and the live buffer in it (samples not yet covered by a
  // window, after the overlap kept from the last window). Written only by the
  // worker while it runs.
  std::vector<AudioBlock> _full_chunks;
  LiveSpan _live;

 private:
  enum class Abandon { no, keep_spool, drop };
  struct WorkerRun;
  // The worker's sections: one pass of its loop over the queue (false once the
  // loop is over), the windows cut in a pass, and what follows the recording.
  bool worker_pass(WorkerRun& run);
  void cut_what_the_bound_allows(WorkerRun& run);
  void worker_finish(WorkerRun& run);
  bool abandoned() const { return abandoned_.load() != Abandon::no; }
  bool dropped() const { return abandoned_.load() == Abandon::drop; }
  void set_drained();

  const Storage storage_;
  const std::filesystem::path folder_;
  const ConsultationSeams seams_;
  const std::shared_ptr<Capture> capture_;
  // Shared with the texts posted by the worker, which may arrive after the
  // consultation is let go.
  const std::shared_ptr<std::string> transcript_ = std::make_shared<std::string>();
  std::unique_ptr<AudioInputStream> stream_;
  RecordingSpool spool_;
  std::atomic<Abandon> abandoned_{Abandon::no};

  // Set once the worker has closed its spool (or left).
  std::mutex drain_mutex_;
  std::condition_variable drain_cv_;
  bool drained_ = true;

  std::thread worker_;
  std::atomic<bool> worker_ended_{true};

  // Tokens of hold_while_saving() alive.
  mutable std::mutex hold_mutex_;
  std::condition_variable hold_cv_;
  int holds_ = 0;
};

// Keeps a consultation the window no longer shows (closed after Stop while its
// worker still drains into the spool, or simply over) until its worker has ended:
// consultations kept earlier whose worker has ended are let go here, the others
// by join_whisper_workers() at the end of the program. UI thread.
void keep_until_exit(std::unique_ptr<Consultation> consultation);

}  // namespace orvalis
