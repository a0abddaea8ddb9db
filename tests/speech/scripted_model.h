/*
 * Each transcribe call stores the options and sample count under the mutex, then raises the atomic
 * call count, then passes every scripted segment in order to the callback on the calling thread.
 * The getters read those records under the same mutex, so a test can check them while a
 * transcription runs elsewhere.
 */
#pragma once
// A scripted recogniser behind the SpeechModel interface: delivers given segments
// and records what it was asked.
#include <atomic>
#include <mutex>
#include <vector>

#include "core/speech/recogniser.h"

namespace orvalis::test {

class ScriptedModel : public SpeechModel {
 public:
  // With an empty script the recogniser delivers no segments, but each call is still recorded and
  // counted.
  explicit ScriptedModel(std::vector<Segment> script = {}) : script_(std::move(script)) {}

  void transcribe(const std::vector<float>& samples, const TranscribeOptions& options,
                  const SegmentCallback& on_segment) override {
    {
      std::lock_guard lock(mutex_);
      last_options_ = options;
      last_sample_count_ = samples.size();
    }
    ++calls_;
    for (const auto& seg : script_) on_segment(seg);
  }
  std::string engine_name() const override { return "scripted"; }

  int calls() const { return calls_; }
  TranscribeOptions last_options() const {
    std::lock_guard lock(mutex_);
    return last_options_;
  }
  std::size_t last_sample_count() const {
    std::lock_guard lock(mutex_);
    return last_sample_count_;
  }

 private:
  std::vector<Segment> script_;
  mutable std::mutex mutex_;
  TranscribeOptions last_options_;
  std::size_t last_sample_count_ = 0;
  std::atomic<int> calls_{0};
};

}  // namespace orvalis::test
