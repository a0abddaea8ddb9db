// The shared recogniser slot and the chunk rules, on a scripted recogniser.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "scripted_model.h"
#include "core/speech/recogniser.h"

namespace orvalis {
namespace {

using test::ScriptedModel;

class RecogniserSlot : public ::testing::Test {
 protected:
  // Resets the factory after each test, so no installed lambda, which captures this fixture, is
  // called after the fixture is gone.
  void TearDown() override { set_speech_model_factory({}); }

  // Installs a factory that hands out `model` and counts its calls.
  void install(std::shared_ptr<SpeechModel> model) {
    // The lambda holds its own copy of the shared pointer, so every creation hands out the same
    // instance, and it raises creations_ so tests can count loads.
    set_speech_model_factory([this, model] {
      ++creations_;
      return model;
    });
  }
  // This is atomic because the factory may run on any caller's thread. The tests count on
  // installing a factory leaving the slot empty, so that the next get_whisper_model calls the new
  // factory.
  std::atomic<int> creations_{0};
};

TEST_F(RecogniserSlot, ConcurrentFirstCallsCreateOneInstance) {
  constexpr int kCallers = 6;
  std::atomic<int> arrived{0};
  // The load spins until all six callers have reached get_whisper_model, so every call overlaps
  // the first load. If the slot let a second caller create as well, creations_ would end above 1.
  set_speech_model_factory([this, &arrived]() -> std::shared_ptr<SpeechModel> {
    ++creations_;
    // A slow load: it lasts until every caller has made its call, so they overlap.
    while (arrived.load() < kCallers) std::this_thread::yield();
    return std::make_shared<ScriptedModel>();
  });
  std::promise<void> go;
  // One shared_future gates all six threads, so they are released together by go.set_value().
  std::shared_future<void> start = go.get_future().share();
  std::vector<std::future<std::shared_ptr<SpeechModel>>> callers;
  for (int i = 0; i < kCallers; ++i) {
    callers.push_back(std::async(std::launch::async, [start, &arrived] {
      start.wait();
      ++arrived;
      return get_whisper_model();
    }));
  }
  go.set_value();
  std::vector<std::shared_ptr<SpeechModel>> got;
  for (auto& c : callers) got.push_back(c.get());
  EXPECT_EQ(creations_, 1);
  for (const auto& m : got) EXPECT_EQ(m.get(), got.front().get());
  // A later call is served from the filled slot: the same pointer, and creations_ stays at 1.
  EXPECT_EQ(get_whisper_model().get(), got.front().get());
  EXPECT_EQ(creations_, 1);
}

TEST_F(RecogniserSlot, FailedCreationLeavesSlotEmptyAndNextCallRetries) {
  auto model = std::make_shared<ScriptedModel>();
  set_speech_model_factory([this, model]() -> std::shared_ptr<SpeechModel> {
    // Only the first creation throws. Its exception reaches the caller unchanged and fills
    // nothing, so the next call runs the factory again (creations_ becomes 2) and the third call
    // reuses that result.
    if (++creations_ == 1) throw std::runtime_error("Modèle introuvable");
    return model;
  });
  try {
    get_whisper_model();
    FAIL() << "the first creation should fail";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Modèle introuvable");
  }
  EXPECT_EQ(get_whisper_model().get(), model.get());
  EXPECT_EQ(get_whisper_model().get(), model.get());
  EXPECT_EQ(creations_, 2);
}

// A recogniser that blocks inside transcribe() until released.
class BlockingModel : public SpeechModel {
 public:
  // Signals entered, then blocks until release is set. The one segment has a no-speech probability
  // of 0.0, so it is kept. Each promise can be set only once, so an instance serves a single
  // transcribe.
  void transcribe(const std::vector<float>&, const TranscribeOptions&, const SegmentCallback& cb) override {
    entered.set_value();
    release.get_future().wait();
    cb(Segment{"fini", 0.0, 1.0, 0.0f});
  }
  std::string engine_name() const override { return "blocking"; }
  std::promise<void> entered, release;
};

TEST_F(RecogniserSlot, NoProgramLockIsHeldWhileDecoding) {
  auto model = std::make_shared<BlockingModel>();
  install(model);
  // Exactly MIN_CHUNK_SAMPLES, the shortest chunk that is decoded, so the call reaches the
  // blocking transcribe.
  auto chunk = std::async(std::launch::async, [] { return transcribe_chunk(std::vector<float>(MIN_CHUNK_SAMPLES, 0.1f)); });
  model->entered.get_future().wait();
  // While the decoding is under way, the recogniser is still handed out at once.
  auto other = std::async(std::launch::async, [] { return get_whisper_model(); });
  // If a lock were held for the whole decode, this call would wait on it. The five-second bound
  // turns that into a failure rather than a hang.
  ASSERT_EQ(other.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(other.get().get(), model.get());
  model->release.set_value();
  EXPECT_EQ(chunk.get().text, "fini");
}

TEST_F(RecogniserSlot, ChunkShorterThanMinimumIsNotDecodedNorLoaded) {
  auto model = std::make_shared<ScriptedModel>(std::vector<Segment>{{"bonjour", 0.0, 0.4, 0.1f}});
  install(model);
  EXPECT_EQ(MIN_CHUNK_SAMPLES, 6400u);
  // Both 6399 samples and an empty chunk give empty text without calling the factory or
  // transcribe. The minimum is inclusive: 6400 samples are decoded.
  EXPECT_EQ(transcribe_chunk(std::vector<float>(6399, 0.2f)).text, "");
  EXPECT_EQ(transcribe_chunk({}).text, "");
  EXPECT_EQ(creations_, 0);
  EXPECT_EQ(model->calls(), 0);

  EXPECT_EQ(transcribe_chunk(std::vector<float>(6400, 0.2f)).text, "bonjour");
  EXPECT_EQ(creations_, 1);
  EXPECT_EQ(model->calls(), 1);
  EXPECT_EQ(model->last_sample_count(), 6400u);
}

TEST_F(RecogniserSlot, ChunkPassesTheLiveOptions) {
  auto model = std::make_shared<ScriptedModel>();
  install(model);
  // Five seconds of silence. The checked fields are the options transcribe_chunk passes to the
  // recogniser for a live window.
  transcribe_chunk(std::vector<float>(SAMPLE_RATE * 5, 0.0f));
  const TranscribeOptions o = model->last_options();
  EXPECT_EQ(o.language, "fr");
  EXPECT_EQ(o.beam_size, 3);
  EXPECT_TRUE(o.vad);
  EXPECT_FALSE(o.condition_on_previous_text);
  EXPECT_FLOAT_EQ(o.no_speech_threshold, 0.55f);
  EXPECT_TRUE(o.trim_audio_ctx);
  EXPECT_FALSE(o.background) << "a live window is served first, never in the background";
}

TEST_F(RecogniserSlot, ChunkFailureReachesTheCaller) {
  class Failing : public SpeechModel {
    void transcribe(const std::vector<float>&, const TranscribeOptions&, const SegmentCallback&) override {
      throw std::runtime_error("La transcription a échoué.");
    }
    std::string engine_name() const override { return "failing"; }
  };
  install(std::make_shared<Failing>());
  // A recogniser failure is not turned into empty text; it reaches the caller.
  EXPECT_THROW(transcribe_chunk(std::vector<float>(MIN_CHUNK_SAMPLES, 0.0f)), std::runtime_error);
}

struct JoinCase {
  const char* name;
  std::vector<Segment> segments;
  std::string expected;
};
// Makes gtest print a case by its name rather than its raw bytes.
void PrintTo(const JoinCase& c, std::ostream* os) { *os << c.name; }

class ChunkJoin : public ::testing::TestWithParam<JoinCase> {
 protected:
  void TearDown() override { set_speech_model_factory({}); }
};

TEST_P(ChunkJoin, AcceptsAndJoinsSegments) {
  auto model = std::make_shared<ScriptedModel>(GetParam().segments);
  set_speech_model_factory([model] { return model; });
  EXPECT_EQ(transcribe_chunk(std::vector<float>(SAMPLE_RATE, 0.1f)).text, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, ChunkJoin,
    ::testing::Values(
        JoinCase{"NoSegment", {}, ""},
        JoinCase{"ThresholdIsExclusive",
                 {{" garde", 0, 1, 0.5499f}, {" jetée", 1, 2, 0.55f}, {" aussi", 2, 3, 0.9f}}, "garde"},
        JoinCase{"AllDropped", {{" non", 0, 1, 0.55f}}, ""},
        JoinCase{"TwoTextsOneSpace", {{" le genou", 0, 1, 0.1f}, {"  droit \n", 1, 2, 0.2f}}, "le genou droit"},
        JoinCase{"EmptyAcceptedMakesDoubleSpace",
                 {{" le genou", 0, 1, 0.1f}, {"   ", 1, 2, 0.1f}, {" droit", 2, 3, 0.1f}}, "le genou  droit"},
        JoinCase{"EmptyFirstGivesLeadingSpace", {{"", 0, 1, 0.1f}, {" douleur", 1, 2, 0.1f}}, " douleur"},
        JoinCase{"EmptyLastGivesTrailingSpace", {{" douleur", 0, 1, 0.1f}, {" ", 1, 2, 0.1f}}, "douleur "},
        JoinCase{"DroppedEmptyTakesNoPlace",
                 {{" a", 0, 1, 0.1f}, {" ", 1, 2, 0.6f}, {" b", 2, 3, 0.1f}}, "a b"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace orvalis
