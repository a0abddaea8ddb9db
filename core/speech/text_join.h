#pragma once
// Small text helpers shared by the chunk and whole-file transcriptions, and the
// one place where both keep or leave out the segments the recogniser delivers.
//
// Threads: no shared state; a SegmentTexts belongs to the thread that fills it.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/speech/recogniser.h"

namespace orvalis::speech_detail {

// `s` without leading and trailing ASCII white space.
std::string trim(std::string_view s);

// The texts joined with one space between two of them (no trimming of the result).
std::string join_with_spaces(const std::vector<std::string>& texts);

// The segments of one transcription that make its text, in delivery order. A
// segment is left out when its no-speech probability is at or above the
// threshold, when its whole text is a subtitle credit (counted), or when it is the
// decoder's prompt said back (is_prompt_said_back, on what the segment carries;
// its text kept aside). Kept texts are trimmed, then corrected by the lexicon's
// corrections; `keep_empty` says whether an empty kept text still takes its place
// in the join.
class SegmentTexts {
 public:
  SegmentTexts(bool keep_empty, LexiconPtr lexicon) : keep_empty_(keep_empty), lexicon_(std::move(lexicon)) {}

  void add(const Segment& segment);
  std::string joined() const { return join_with_spaces(kept_); }
  SpeechText result() const {
    SpeechText out(joined(), dropped_credits_);
    out.dropped_recited = dropped_recited_;
    return out;
  }

 private:
  bool keep_empty_;
  LexiconPtr lexicon_;
  std::vector<std::string> kept_;
  std::size_t dropped_credits_ = 0;
  std::vector<std::string> dropped_recited_;
};

}  // namespace orvalis::speech_detail
