#pragma once
// A recogniser that hears nothing: it replays one fixed, invented consultation of
// the knee (a surgeon and a patient, no real person), so that the doctor's guide
// shows realistic text. Only the guide's documentation run uses it; the program
// always listens with whisper.cpp.
//
// Threads: any thread may call it; calls are served one at a time. Nothing here
// throws except std::bad_alloc.
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "core/speech/recogniser.h"

namespace orvalis::testing {

// The consultation's sentences, in the order they are said.
const std::vector<std::string>& example_consultation();
// The whole consultation, sentences joined by one space.
std::string example_consultation_text();
// The letter a surgeon would write from that consultation to the family doctor,
// without its signature (the service signs with the doctor's profile).
const std::string& example_consultation_letter();

// Live windows and the tail (short calls, not TranscribeOptions::background) get
// the next sentence of the consultation each, then nothing once all are said; a
// whole file (a background call) gets every sentence, one segment each, spread
// evenly over the audio's length.
class ReplayedConsultation : public SpeechModel {
 public:
  explicit ReplayedConsultation(std::vector<std::string> sentences = example_consultation());

  void transcribe(const std::vector<float>& samples, const TranscribeOptions& options,
                  const SegmentCallback& on_segment) override;
  // What the doctor's program shows, so that the pictures look like it.
  std::string engine_name() const override { return "whisper.cpp"; }

 private:
  const std::vector<std::string> sentences_;
  std::mutex m_;
  std::size_t next_ = 0;  // the sentence the next live window gets
};

}  // namespace orvalis::testing
