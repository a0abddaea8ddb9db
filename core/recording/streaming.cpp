/*
 * Cuts a recording held as a list of blocks into overlapping windows for the recogniser, keeping
 * the audio not yet covered as a position (LiveSpan) rather than a copy. cut_windows copies one
 * window with samples_from, then moves the span on with advance, leaving the last overlap in the
 * live buffer. It also holds the process-wide window-cut observer behind a mutex.
 */
#include "core/recording/streaming.h"

#include <algorithm>
#include <mutex>

#include "core/speech/recogniser.h"

namespace orvalis {
namespace {

std::mutex g_seams_mutex;
WindowCutObserver g_cut_observer;

}  // namespace

LivePreparer default_live_preparer() { return &prepare_live_decoding; }

ChunkTranscriber default_chunk_transcriber(LexiconPtr lexicon) {
  // The lexicon is moved into the lambda, so it lives as long as the transcriber does.
  return [lexicon = std::move(lexicon)](const std::vector<float>& audio) { return transcribe_chunk(audio, lexicon); };
}

std::string joined_window_text(const std::string& transcript, const std::string& text) {
  if (text.empty()) return {};
  // A transcript "bonjour" and text "oui" give " oui"; after a trailing line break, the result is
  // just "oui".
  return (transcript.empty() || transcript.back() == '\n' ? std::string() : std::string(" ")) + text;
}

void set_window_cut_observer(WindowCutObserver observer) {
  std::lock_guard lock(g_seams_mutex);
  g_cut_observer = std::move(observer);
}

WindowCutObserver window_cut_observer() {
  std::lock_guard lock(g_seams_mutex);
  // Returns a copy taken under the lock, so a concurrent set cannot change it while it is in use.
  return g_cut_observer;
}

namespace {

// `length` samples of `recording` from `at` on, in one array.
std::vector<float> samples_from(const std::vector<AudioBlock>& recording, const LiveSpan& at, std::size_t length) {
  std::vector<float> out;
  out.reserve(length);
  // Needs at least `length` samples from `at` on; only the first block is read from `off`, every
  // later one from 0.
  for (std::size_t b = at.block, off = at.offset; out.size() < length; ++b, off = 0) {
    const AudioBlock& block = recording[b];
    const std::size_t n = std::min(block.size() - off, length - out.size());
    out.insert(out.end(), block.begin() + static_cast<std::ptrdiff_t>(off),
               block.begin() + static_cast<std::ptrdiff_t>(off + n));
  }
  return out;
}

// Moves `live` on by `n` samples.
void advance(const std::vector<AudioBlock>& recording, LiveSpan& live, std::size_t n) {
  live.length -= n;
  while (n > 0) {
    const std::size_t left = recording[live.block].size() - live.offset;
    // Blocks of 1 600 at offset 1 000 with n = 64 000: the first block gives 600, 39 whole blocks
    // give 62 400, and the span ends 40 blocks on at offset 1 000; a block used up exactly moves
    // on to the next one.
    if (left <= n) {
      n -= left;
      ++live.block;
      live.offset = 0;
    } else {
      live.offset += n;
      n = 0;
    }
  }
}

}  // namespace

std::size_t cut_windows(const std::vector<AudioBlock>& recording, LiveSpan& live,
                        const std::function<void(std::vector<float>)>& submit, std::size_t max_windows,
                        std::size_t first_window) {
  std::size_t cut = 0;
  for (; cut < max_windows && live.length >= WINDOW_SAMPLES; ++cut) {
    // With live.length 300 000 and first_window 400 000, one 300 000-sample catch-up window is
    // cut; advancing by 284 000 leaves the 16 000-sample overlap, fewer than WINDOW_SAMPLES, so
    // the loop stops.
    const std::size_t length =
        cut == 0 ? std::min(live.length, std::max(first_window, WINDOW_SAMPLES)) : WINDOW_SAMPLES;
    std::vector<float> window = samples_from(recording, live, length);
    // The next window starts one second before this one's end: the window's last
    // second, and any samples past its end, stay in the live buffer.
    advance(recording, live, length - OVERLAP_SAMPLES);
    submit(std::move(window));
  }
  return cut;
}

std::vector<float> live_samples(const std::vector<AudioBlock>& recording, const LiveSpan& live) {
  return samples_from(recording, live, live.length);
}

}  // namespace orvalis
