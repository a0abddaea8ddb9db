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
  return [lexicon = std::move(lexicon)](const std::vector<float>& audio) { return transcribe_chunk(audio, lexicon); };
}

std::string joined_window_text(const std::string& transcript, const std::string& text) {
  if (text.empty()) return {};
  return (transcript.empty() || transcript.back() == '\n' ? std::string() : std::string(" ")) + text;
}

void set_window_cut_observer(WindowCutObserver observer) {
  std::lock_guard lock(g_seams_mutex);
  g_cut_observer = std::move(observer);
}

WindowCutObserver window_cut_observer() {
  std::lock_guard lock(g_seams_mutex);
  return g_cut_observer;
}

std::vector<float> join_chunks(const std::vector<AudioBlock>& chunks) {
  std::size_t n = 0;
  for (const auto& c : chunks) n += c.size();
  std::vector<float> out;
  out.reserve(n);
  for (const auto& c : chunks) out.insert(out.end(), c.begin(), c.end());
  return out;
}

std::size_t cut_windows(std::vector<AudioBlock>& live, std::size_t& live_len,
                        const std::function<void(std::vector<float>)>& submit, std::size_t max_windows,
                        std::size_t first_window) {
  // Position of the live buffer's first sample: block `head`, sample `skip` of it.
  // Blocks before it are dropped once, after the last cut of the pass.
  std::size_t head = 0;
  std::size_t skip = 0;
  std::size_t cut = 0;
  for (; cut < max_windows && live_len >= WINDOW_SAMPLES; ++cut) {
    const std::size_t length = cut == 0 ? std::min(live_len, std::max(first_window, WINDOW_SAMPLES)) : WINDOW_SAMPLES;
    std::vector<float> window;
    window.reserve(length);
    for (std::size_t b = head, off = skip; window.size() < length; ++b, off = 0) {
      const AudioBlock& block = live[b];
      const std::size_t n = std::min(block.size() - off, length - window.size());
      window.insert(window.end(), block.begin() + static_cast<std::ptrdiff_t>(off),
                    block.begin() + static_cast<std::ptrdiff_t>(off + n));
    }
    // The next window starts one second before this one's end: the window's last
    // second, and any samples past its end, stay in the live buffer.
    for (std::size_t advance = length - OVERLAP_SAMPLES; advance > 0;) {
      const std::size_t left = live[head].size() - skip;
      if (left <= advance) {
        advance -= left;
        ++head;
        skip = 0;
      } else {
        skip += advance;
        advance = 0;
      }
    }
    live_len -= length - OVERLAP_SAMPLES;
    submit(std::move(window));
  }
  if (head == 0 && skip == 0) return cut;
  AudioBlock& first = live[head];
  first.erase(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(skip));
  live.erase(live.begin(), live.begin() + static_cast<std::ptrdiff_t>(head));
  return cut;
}

}  // namespace orvalis
