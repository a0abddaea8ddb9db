#pragma once
// Streaming transcription, the parts a consultation's worker is made of: the 5 s
// windows overlapping by 1 s cut from the live buffer, the bound on the windows
// waiting for the recogniser, the recogniser seam, the hooks through which the
// worker reaches the window, and the diagnostics observer.
// The worker itself (whisper_worker) belongs to its consultation (consultation.h).
//
// Threads: cut_windows and live_samples run on the thread that owns the buffers
// (the worker); the observers are set on the UI thread (or a test's) before a
// consultation is made. Nothing here throws except std::bad_alloc.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/async/ui_post.h"  // Poster
#include "core/lexicon/lexicon.h"  // LexiconPtr
#include "core/recording/capture.h"
#include "core/speech/app_constants.h"  // WINDOW_SEC

namespace orvalis {

inline constexpr int OVERLAP_SEC = 1;
inline constexpr std::size_t WINDOW_SAMPLES = WINDOW_SEC * SAMPLE_RATE;    // 80 000
inline constexpr std::size_t OVERLAP_SAMPLES = OVERLAP_SEC * SAMPLE_RATE;  // 16 000
inline constexpr std::size_t STEP_SAMPLES = WINDOW_SAMPLES - OVERLAP_SAMPLES;
// A tail of this many samples or fewer (0.4 s) is not transcribed.
inline constexpr std::size_t TAIL_MIN_SAMPLES = MIN_CHUNK_SAMPLES;  // 6 400
inline constexpr std::chrono::milliseconds WORKER_PAUSE{40};

// The bound on a recording's windows. At most MAX_WINDOWS_IN_FLIGHT of them are
// with the recogniser at once (cut and not yet done): one decoding, one waiting.
// While that many are in flight the worker cuts no window: the audio stays in the
// live buffer (and goes on, as always, into the full recording and the spool).
// When one of them is done, the worker cuts one catch-up window covering all that
// the live buffer holds, up to CATCH_UP_WINDOW_SAMPLES (the rest stays for the next
// window), so that the live text catches up instead of falling further behind;
// then 5 s windows again. After Stop the worker goes on cutting the same way until
// less than a window is left: that is the tail. Every window still overlaps the
// next by OVERLAP_SAMPLES, so no sample of the recording is left out. A recogniser
// that keeps up never reaches the bound: 5 s windows every 4 s, as without it.
inline constexpr std::size_t MAX_WINDOWS_IN_FLIGHT = 2;
inline constexpr std::size_t CATCH_UP_WINDOW_SAMPLES = 25 * SAMPLE_RATE;  // 400 000

// Transcription of one window or of the tail. The real one is transcribe_chunk.
// The subtitle credits it left out are added up over the recording and said once
// in the journal, before the completion step.
using ChunkTranscriber = std::function<SpeechText(const std::vector<float>&)>;
// Makes the recogniser ready for a recording's first window (the real one is
// prepare_live_decoding). The worker runs it on the window pool at Start and cuts
// no window before it has ended, however it ended.
using LivePreparer = std::function<void()>;
// transcribe_chunk with `lexicon` (what a consultation uses when given no
// transcriber: the lexicon in force when it was started).
ChunkTranscriber default_chunk_transcriber(LexiconPtr lexicon);
// What prepares default_chunk_transcriber().
LivePreparer default_live_preparer();

// What the worker hands to the window. Every callback runs where `post` delivers
// it (the UI thread in the program), in posting order.
struct StreamingHooks {
  // How each report below reaches the owner's thread (the program: post_to_ui).
  // Required.
  Poster post;
  std::function<void(const std::string& text)> append_live;  // `_append_live`
  std::function<void()> tail_status;  // status "Finalisation transcription…" in C_WARN
  std::function<void(const std::string& line)> log;  // journal line
  std::function<void()> complete;                    // `_on_transcription_complete`
};

// What a window's text adds at the end of `transcript`: the text, after one space
// unless the transcript is empty or ends with a line break; nothing for an empty
// text.
std::string joined_window_text(const std::string& transcript, const std::string& text);

// Called on the worker thread when it starts holding back a whole window because
// MAX_WINDOWS_IN_FLIGHT windows are in flight (once per stretch of holding back),
// with the number of windows cut so far. Diagnostics and tests.
using WindowHeldObserver = std::function<void(std::size_t windows_cut)>;

// Diagnostics (benchmarks): called on the worker thread right after window `index`
// (0-based, counted per recording) has been cut and submitted, for consultations
// made from now on without an observer of their own. Empty to remove.
using WindowCutObserver = std::function<void(std::size_t index)>;
void set_window_cut_observer(WindowCutObserver observer);
WindowCutObserver window_cut_observer();

// The live buffer: the samples of the recording not yet covered by a window (the
// last OVERLAP_SAMPLES of the window cut last, and all after it), held as a place
// in the recording's own blocks, so that audio waiting for the recogniser costs no
// copy however far behind it falls.
struct LiveSpan {
  std::size_t block = 0;   // the block of its first sample
  std::size_t offset = 0;  // that sample's place in the block
  std::size_t length = 0;  // samples, to the end of the recording
};

// The cutting step of a worker's pass over the live buffer `live` of `recording`:
// cuts whole windows, in order, at most `max_windows` of them, hands each to
// `submit` as its own copy, and moves `live` on to the next window's start. The
// first window takes min(live.length, first_window) samples (first_window >=
// WINDOW_SAMPLES; more makes a catch-up window), the others WINDOW_SAMPLES, so
// windows start STEP_SAMPLES apart after the first. Without a limit, fewer than
// WINDOW_SAMPLES are left. Copies only the samples of the windows. Returns how
// many windows were cut.
std::size_t cut_windows(const std::vector<AudioBlock>& recording, LiveSpan& live,
                        const std::function<void(std::vector<float>)>& submit,
                        std::size_t max_windows = SIZE_MAX, std::size_t first_window = WINDOW_SAMPLES);

// The samples of the live buffer `live` of `recording`, in one array.
std::vector<float> live_samples(const std::vector<AudioBlock>& recording, const LiveSpan& live);


// The end of the program: waits for the worker of every consultation still kept
// (consultation.h, keep_until_exit). Each one leaves within one pass once its
// recording is abandoned, except inside a decode, which the recogniser's stop
// token (whisper_cpp_factory) cuts short. UI thread, after the window is gone.
void join_whisper_workers();

}  // namespace orvalis
