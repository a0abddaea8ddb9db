#pragma once
// Streaming transcription: the worker that turns the queued blocks into 5 s windows
// overlapping by 1 s, has them transcribed on the window pool, appends their texts
// in window order, transcribes the tail after Stop and then posts the completion
// step, exactly once per recording.
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "transcript_claude_vps/recording/capture.h"
#include "transcript_claude_vps/shell/app_constants.h"  // WINDOW_SEC

namespace orvalis {

inline constexpr int OVERLAP_SEC = 1;
inline constexpr std::size_t WINDOW_SAMPLES = WINDOW_SEC * SAMPLE_RATE;    // 80 000
inline constexpr std::size_t OVERLAP_SAMPLES = OVERLAP_SEC * SAMPLE_RATE;  // 16 000
inline constexpr std::size_t STEP_SAMPLES = WINDOW_SAMPLES - OVERLAP_SAMPLES;
// A tail of this many samples or fewer (0.4 s) is not transcribed.
inline constexpr std::size_t TAIL_MIN_SAMPLES = MIN_CHUNK_SAMPLES;  // 6 400
inline constexpr std::chrono::milliseconds WORKER_PAUSE{40};

// The live buffer (samples not yet covered by a window, after the overlap kept from
// the last window) and the full recording. Emptied at Start; written only by the
// streaming worker while it runs; read by the completion step after it.
extern std::vector<AudioBlock> _live_chunks;
extern std::vector<AudioBlock> _full_chunks;
extern std::size_t _live_len;

// Transcription of one window or of the tail. The real one is transcribe_chunk.
// The subtitle credits it left out are added up over the recording and said once
// in the journal, before the completion step.
using ChunkTranscriber = std::function<SpeechText(const std::vector<float>&)>;
// Test seam; an empty function restores transcribe_chunk.
void set_chunk_transcriber_for_tests(ChunkTranscriber transcriber);

// What the worker hands to the window. Every callback except on_window_cut runs on
// the UI thread (posted with zero delay, in posting order).
struct StreamingHooks {
  std::function<void(const std::string& text)> append_live;  // `_append_live`
  std::function<void()> tail_status;  // status "Finalisation transcription…" in C_WARN
  std::function<void(const std::string& line)> log;  // journal line
  std::function<void()> complete;                    // `_on_transcription_complete`
};

// Diagnostics (benchmarks): called on the worker thread right after window `index`
// (0-based, counted per recording) has been cut and submitted. Empty to remove.
void set_window_cut_observer(std::function<void(std::size_t index)> observer);

// Start, step 3: empties the live buffer, the full recording and the queue; clears
// an earlier abandonment.
void reset_recording_buffers();

// Body of the streaming worker, run on its own thread from a successful Start.
// Returns right after it has posted the completion step.
void whisper_worker(StreamingHooks hooks);

// Runs whisper_worker on a new thread kept in the process's list of recording
// threads; threads that have ended are joined here too. UI thread.
void start_whisper_worker(StreamingHooks hooks);
// The end of the program: waits for every recording thread. Each one leaves within
// one pass once its recording is abandoned, except inside a decode, which
// cancel_all_decoding() cuts short. UI thread, after the window is gone.
void join_whisper_workers();

// Closing the window during a recording: the worker stops at its next pass, skips
// the tail and posts nothing more; the spool is deleted.
void abandon_recording();
// Closing the window after Stop, before the completion step has run: the worker
// still drains the queue into the spool and closes it, then stops without
// transcribing or posting anything more. The spool stays, whole, for the recovery
// at the next start. Waits at most `bound` for the spool to be closed; false when
// it was not (the process may end before the last blocks are in).
bool abandon_stopped_recording(std::chrono::milliseconds bound);
// Either of the two above since the last Start.
bool recording_abandoned();
// Closing the window during the recording since the last Start.
bool recording_dropped();

// The cutting step of a worker's pass: cuts every whole window the live buffer
// holds, in order (windows start STEP_SAMPLES apart), hands each to `submit` as its
// own copy, and leaves in the live buffer the samples from the next window's start
// on (fewer than WINDOW_SAMPLES). Copies only the samples of the windows and of
// the first block kept, whatever the live buffer's length.
void cut_windows(const std::function<void(std::vector<float>)>& submit);

// All samples of the full recording in one array.
std::vector<float> join_chunks(const std::vector<AudioBlock>& chunks);

}  // namespace orvalis
