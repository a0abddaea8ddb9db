// A consultation's streaming worker: windows, overlap, carry-over, tail, order of texts and the
// one completion per recording.
#include <gtest/gtest.h>

#include <cerrno>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <stdexcept>

#include "pipeline_harness.h"
#include "speech/scripted_model.h"
#include "core/recording/chunk_pool.h"

namespace orvalis {
namespace {

// The whole recording in one array.
std::vector<float> join_chunks(const std::vector<AudioBlock>& chunks) {
  std::size_t total = 0;
  for (const auto& c : chunks) total += c.size();
  return live_samples(chunks, LiveSpan{0, 0, total});
}

using testing::FakeFeed;
using testing::noise_samples;
using testing::PipelineHarness;

// Where a consultation without a folder is kept: it writes nothing.
const Storage NOWHERE{std::filesystem::path()};

std::string label(long off) { return "<" + std::to_string(off) + ">"; }

PipelineHarness::Script echo_offsets() {
  return [](long off, std::size_t) { return label(off); };
}

// One recording of h.feed through a consultation made with `seams` (from
// h.seams), Start to completion step.
void record_through(PipelineHarness& h, const ConsultationSeams& seams) {
  Consultation c(NOWHERE, {}, seams);
  c.start_capture(std::chrono::seconds(4));
  c.start_whisper_worker(h.hooks());
  ASSERT_TRUE(h.feed->wait_delivered(std::chrono::seconds(60)));
  c.stop_capture(std::chrono::seconds(4));
  ASSERT_TRUE(testing::pump_until([&] { return h.completions > 0; }, std::chrono::seconds(60)));
  c.join_whisper_worker();
}

struct Timeline {
  const char* name;
  std::size_t blocks;
  std::vector<long> window_starts;
  long tail_start;  // -1: no tail transcribed
  std::size_t tail_length;
};

void PrintTo(const Timeline& t, std::ostream* os) { *os << t.name; }

class StreamingTimelines : public ::testing::TestWithParam<Timeline> {};

// The windows and the tail the recogniser receives, and the texts in the box, for
// the recordings lengths that matter. The blocks arrive as fast as the fake can
// deliver them, so several blocks reach the worker in one pass: the windows must
// not depend on that.
TEST_P(StreamingTimelines, WindowsTailAndTextsFollowTheTimeline) {
  const Timeline& t = GetParam();
  PipelineHarness h;
  const auto samples = noise_samples(t.blocks * BLOCK_FRAMES, 0.5f, 7);
  h.record(samples, echo_offsets());

  std::vector<std::string> expected_texts;
  ASSERT_EQ(h.seen.size(), t.window_starts.size() + (t.tail_start >= 0 ? 1 : 0));
  for (std::size_t k = 0; k < t.window_starts.size(); ++k) {
    EXPECT_EQ(h.seen[k].length, WINDOW_SAMPLES);
    expected_texts.push_back(label(t.window_starts[k]));
  }
  // Windows may be taken by the two pool threads in any order; the tail comes last.
  std::vector<long> starts;
  for (std::size_t k = 0; k < t.window_starts.size(); ++k) starts.push_back(h.seen[k].offset);
  std::sort(starts.begin(), starts.end());
  EXPECT_EQ(starts, t.window_starts);
  if (t.tail_start >= 0) {
    EXPECT_EQ(h.seen.back().offset, t.tail_start);
    EXPECT_EQ(h.seen.back().length, t.tail_length);
    expected_texts.push_back(label(t.tail_start));
  }
  EXPECT_EQ(h.texts(), expected_texts);
  ASSERT_EQ(h.completions, 1);
  EXPECT_EQ(h.events.back(), "complete");
  // The status for the tail is posted before its text, only when there is a tail.
  const bool has_tail_status =
      std::find(h.events.begin(), h.events.end(), "tail_status") != h.events.end();
  EXPECT_EQ(has_tail_status, t.tail_start >= 0);

  // The full recording holds every captured sample, in order.
  EXPECT_EQ(join_chunks(h.consultation->_full_chunks), samples);
}

INSTANTIATE_TEST_SUITE_P(
    Recordings, StreamingTimelines,
    ::testing::Values(Timeline{"Blocks50", 50, {0}, 64000, 16000},
                      Timeline{"Blocks130", 130, {0, 64000, 128000}, 192000, 16000},
                      Timeline{"Blocks4", 4, {}, -1, 0},
                      Timeline{"Blocks5", 5, {}, 0, 8000},
                      Timeline{"NoBlock", 0, {}, -1, 0},
                      // 12 s in bursts: the 2 s past the second window's end are
                      // carried on into the tail instead of being left out.
                      Timeline{"Blocks120Carried", 120, {0, 64000}, 128000, 64000},
                      Timeline{"Blocks89", 89, {0}, 64000, 78400}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Every captured sample lies in at least one window or in the tail, and windows
// keep their 1 s overlap (5 s windows, or catch-up windows of at most 25 s where
// the recording came faster than the recogniser took it), also for a long
// recording that arrives in bursts.
TEST(Streaming, CarryOverLeavesNoSampleOutOfEveryWindow) {
  PipelineHarness h;
  const std::size_t blocks = 733;  // 73.3 s
  h.record(noise_samples(blocks * BLOCK_FRAMES, 0.5f, 3), echo_offsets());
  const std::size_t n = blocks * BLOCK_FRAMES;
  std::vector<char> covered(n, 0);
  for (const auto& p : h.seen) {
    ASSERT_GE(p.offset, 0) << "a piece that is not a slice of the recording";
    for (std::size_t i = 0; i < p.length; ++i) covered[p.offset + i] = 1;
  }
  EXPECT_EQ(std::count(covered.begin(), covered.end(), 0), 0);
  // The tail is transcribed last; the windows before it form one chain.
  ASSERT_FALSE(h.seen.empty());
  auto pieces = h.seen;
  std::sort(pieces.begin(), pieces.end(), [](const auto& a, const auto& b) { return a.offset < b.offset; });
  EXPECT_EQ(pieces.back().offset, h.seen.back().offset) << "the tail comes last";
  std::size_t next = 0;
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    EXPECT_EQ(pieces[k].offset, long(next)) << "piece " << k;
    if (k + 1 == pieces.size()) break;
    EXPECT_GE(pieces[k].length, WINDOW_SAMPLES);
    EXPECT_LE(pieces[k].length, CATCH_UP_WINDOW_SAMPLES);
    next = pieces[k].offset + pieces[k].length - OVERLAP_SAMPLES;
  }
  EXPECT_EQ(pieces.back().offset + pieces.back().length, n);
  EXPECT_EQ(h.completions, 1);
}

// Real-time pace (one block per 100 ms) for a 5.0 s recording: same outcome as in
// bursts: one window, then the tail of its last second.
TEST(Streaming, RealTimeDeliveryCutsTheSameWindow) {
  PipelineHarness h;
  h.record(noise_samples(50 * BLOCK_FRAMES, 0.5f, 11), echo_offsets(),
           std::chrono::milliseconds(100));
  EXPECT_EQ(h.texts(), (std::vector<std::string>{"<0>", "<64000>"}));
  EXPECT_EQ(h.completions, 1);
}

TEST(Streaming, LaterWindowFinishingFirstIsStillAppendedAfterTheEarlierOne) {
  PipelineHarness h;
  std::promise<void> window1_done;
  auto window1_future = window1_done.get_future().share();
  std::vector<long> finish_order;
  std::mutex m;
  h.record(noise_samples(130 * BLOCK_FRAMES, 0.5f, 5), [&](long off, std::size_t) {
    if (off == 0) {
      // Hold window 0 until window 1 has finished on the other pool thread.
      EXPECT_EQ(window1_future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    }
    {
      std::lock_guard lock(m);
      finish_order.push_back(off);
    }
    if (off == 64000) window1_done.set_value();
    return label(off);
  });
  ASSERT_GE(finish_order.size(), 2u);
  EXPECT_EQ(finish_order[0], 64000) << "the scenario did not happen";
  EXPECT_EQ(h.texts(), (std::vector<std::string>{"<0>", "<64000>", "<128000>", "<192000>"}));
  EXPECT_EQ(h.completions, 1);
}

TEST(Streaming, FailedOrEmptyWindowsDoNotHoldBackLaterOnes) {
  PipelineHarness h;
  h.record(noise_samples(170 * BLOCK_FRAMES, 0.5f, 9), [](long off, std::size_t) -> std::string {
    if (off == 64000) throw std::runtime_error("décodage impossible");
    if (off == 128000) return "";
    return label(off);
  });
  // Windows at 0, 64000, 128000, then 192000 (or one catch-up window from 128000
  // when the worker got the whole burst before the first windows were done); the
  // tail at 256000.
  std::vector<long> offsets;
  for (const auto& p : h.seen) offsets.push_back(p.offset);
  std::sort(offsets.begin(), offsets.end());
  ASSERT_GE(offsets.size(), 4u);
  EXPECT_EQ(std::vector<long>(offsets.begin(), offsets.begin() + 3), (std::vector<long>{0, 64000, 128000}));
  EXPECT_EQ(offsets.back(), 256000);
  std::vector<std::string> expected;
  for (long off : offsets)
    if (off != 64000 && off != 128000) expected.push_back(label(off));
  EXPECT_EQ(h.texts(), expected);
  EXPECT_EQ(h.completions, 1);
  for (const auto& e : h.events) EXPECT_EQ(e.rfind("log:", 0), std::string::npos) << e;
}

TEST(Streaming, FailedTailIsReportedAndCompletionStillComesOnce) {
  PipelineHarness h;
  h.record(noise_samples(60 * BLOCK_FRAMES, 0.5f, 13), [](long off, std::size_t) -> std::string {
    if (off == 64000) throw std::runtime_error("modèle absent");
    return label(off);
  });
  ASSERT_EQ(h.completions, 1);
  // The tail status may come before or after window 0's text (the pool posts it).
  auto events = h.events;
  const auto status = std::find(events.begin(), events.end(), "tail_status");
  ASSERT_NE(status, events.end());
  events.erase(status);
  const std::vector<std::string> expected{
      "text:<0>", "log:Transcription de la fin de l'enregistrement impossible : modèle absent",
      "complete"};
  EXPECT_EQ(events, expected);
}

// The real chunk transcription on a scripted recogniser: subtitle credits are left
// out of every window and the tail, and their total is said once, just before the
// completion step.
struct CreditRecording {
  const char* name;
  std::size_t blocks;
  std::vector<Segment> script;
  std::vector<std::string> events;  // without the tail status
};
void PrintTo(const CreditRecording& c, std::ostream* os) { *os << c.name; }

class StreamingCredits : public ::testing::TestWithParam<CreditRecording> {
 protected:
  void TearDown() override { set_speech_model_factory({}); }
};

TEST_P(StreamingCredits, AreLeftOutAndCountedInTheJournal) {
  auto model = std::make_shared<test::ScriptedModel>(GetParam().script);
  set_speech_model_factory([model] { return model; });
  PipelineHarness h;
  h.record(noise_samples(GetParam().blocks * BLOCK_FRAMES, 0.5f, 21), {});
  auto events = h.events;
  std::erase(events, "tail_status");
  EXPECT_EQ(events, GetParam().events);
  EXPECT_EQ(h.completions, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Recordings, StreamingCredits,
    ::testing::Values(
        // Windows at 0, 64000 and 128000, and the tail: two credits in each.
        CreditRecording{"ThreeWindowsAndTail",
                        130,
                        {{" Sous-titres réalisés par la communauté d'Amara.org", 0, 1, 0.2f},
                         {" Le genou droit est gonflé.", 1, 2, 0.1f},
                         {" Merci d'avoir regardé cette vidéo !", 2, 3, 0.1f}},
                        {"text:Le genou droit est gonflé.", "text:Le genou droit est gonflé.",
                         "text:Le genou droit est gonflé.", "text:Le genou droit est gonflé.",
                         "log:8 segments écartés : formule de sous-titrage", "complete"}},
        // Only a tail, which is nothing but a credit.
        CreditRecording{"TailAlone",
                        5,
                        {{" Sous-titrage Société Radio-Canada", 0, 1, 0.1f}},
                        {"log:1 segment écarté : formule de sous-titrage", "complete"}},
        // Without credits: the texts as they are, no journal line.
        CreditRecording{"NoCredit",
                        50,
                        {{" Merci.", 0, 1, 0.1f}, {" Au revoir.", 1, 2, 0.1f}},
                        {"text:Merci. Au revoir.", "text:Merci. Au revoir.", "complete"}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// With the doctor's lexicon in force, every window and the tail are corrected, and
// the prompt said back over next to no speech is left out and named with its text,
// once per window, after the credits' line.
TEST(Streaming, RecitedLexiconIsLeftOutAndNamedAndEveryWindowCorrected) {
  const std::vector<std::string> terms{"Lachman", "tiroir antérieur", "LCA", "ménisque"};
  Segment recited{" Lachman, tiroir antérieur, LCA, ménisque.", 0, 1, 0.2f};
  recited.prompt_terms = std::make_shared<const std::vector<std::string>>(terms);
  recited.speech_seconds = 0.2;
  auto model = std::make_shared<test::ScriptedModel>(std::vector<Segment>{
      recited, {" Test de la chemin positif.", 1, 2, 0.1f}, {" Merci d'avoir regardé cette vidéo !", 2, 3, 0.1f}});
  set_speech_model_factory([model] { return model; });
  set_lexicon(std::make_shared<const Lexicon>(Lexicon{terms, {{"la chemin", "Lachman"}}}));
  PipelineHarness h;
  h.record(noise_samples(130 * BLOCK_FRAMES, 0.5f, 21), {});
  set_lexicon(nullptr);
  set_speech_model_factory({});
  auto events = h.events;
  std::erase(events, "tail_status");
  const std::string recited_line = "log:" + dropped_recited_line("Lachman, tiroir antérieur, LCA, ménisque.");
  const std::vector<std::string> expected{
      "text:Test de Lachman positif.", "text:Test de Lachman positif.", "text:Test de Lachman positif.",
      "text:Test de Lachman positif.", "log:4 segments écartés : formule de sous-titrage",
      recited_line, recited_line, recited_line, recited_line, "complete"};
  EXPECT_EQ(events, expected);
}

TEST(Streaming, AbandonedRecordingSkipsTailAndCompletion) {
  PipelineHarness h;
  auto feed = std::make_shared<FakeFeed>();
  feed->samples = noise_samples(30 * BLOCK_FRAMES, 0.5f, 2);
  std::atomic<int> calls{0};
  ConsultationSeams seams;
  seams.open_stream = testing::fake_stream_factory(feed);
  seams.transcriber = [&](const std::vector<float>&) {
    ++calls;
    return std::string("x");
  };
  Consultation c(NOWHERE, {}, seams);
  c.start_capture(std::chrono::seconds(2));
  c.start_whisper_worker(h.hooks());
  ASSERT_TRUE(feed->wait_delivered(std::chrono::seconds(10)));
  // Closing the window: the recording abandoned and the stream stopped.
  c.abandon_recording();
  c.stop_capture(std::chrono::seconds(2));
  c.join_whisper_worker();
  testing::pump_until([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_EQ(calls.load(), 0);
  EXPECT_EQ(h.completions, 0);
  EXPECT_TRUE(h.events.empty());
  EXPECT_TRUE(c.recording_dropped());
  // The next consultation starts afresh.
  Consultation next(NOWHERE, {}, seams);
  EXPECT_FALSE(next.recording_abandoned());
}

// Sample i of a ramp is the float i (exact up to 2^24): a piece tells where it
// starts and whether it is whole.
bool is_ramp_slice(const std::vector<float>& piece, std::size_t start) {
  for (std::size_t i = 0; i < piece.size(); ++i)
    if (piece[i] != static_cast<float>(start + i)) return false;
  return true;
}

struct LiveBuffer {
  const char* name;
  std::vector<std::size_t> block_sizes;  // the live buffer's blocks, in order
  std::size_t windows;                   // cut in the one call
  std::size_t max_windows = SIZE_MAX;
  std::size_t first_window = WINDOW_SAMPLES;
  std::size_t first_length = WINDOW_SAMPLES;  // of the first window cut
};

void PrintTo(const LiveBuffer& b, std::ostream* os) { *os << b.name; }

class CutWindows : public ::testing::TestWithParam<LiveBuffer> {};

// One cutting step takes every whole window the live buffer holds (or as many as
// it is allowed), however it is split into blocks, in order, each starting one
// second before the previous one's end, and leaves exactly the samples from the
// next window's start on.
TEST_P(CutWindows, EveryWholeWindowInOneStepAndTheRestKept) {
  const LiveBuffer& b = GetParam();
  Consultation c(NOWHERE, {});
  std::size_t total = 0;
  for (std::size_t size : b.block_sizes) {
    AudioBlock block(size);
    for (std::size_t i = 0; i < size; ++i) block[i] = static_cast<float>(total + i);
    total += size;
    c._full_chunks.push_back(std::move(block));
  }
  c._live.length = total;

  std::vector<std::vector<float>> windows;
  const std::size_t cut =
      c.cut_windows([&](std::vector<float> w) { windows.push_back(std::move(w)); }, b.max_windows, b.first_window);

  ASSERT_EQ(windows.size(), b.windows);
  EXPECT_EQ(cut, b.windows);
  std::size_t start = 0;
  for (std::size_t k = 0; k < windows.size(); ++k) {
    EXPECT_EQ(windows[k].size(), k == 0 ? b.first_length : WINDOW_SAMPLES) << "window " << k;
    EXPECT_TRUE(is_ramp_slice(windows[k], start)) << "window " << k;
    start += windows[k].size() - OVERLAP_SAMPLES;
  }
  const std::size_t kept_from = start;
  EXPECT_EQ(c._live.length, total - kept_from);
  if (b.max_windows == SIZE_MAX) {
    EXPECT_LT(c._live.length, WINDOW_SAMPLES);
  }
  const std::vector<float> kept = live_samples(c._full_chunks, c._live);
  EXPECT_EQ(kept.size(), c._live.length);
  EXPECT_TRUE(is_ramp_slice(kept, kept_from));

  // The next pass, over a block more, starts where this one left off.
  AudioBlock more(WINDOW_SAMPLES + 3);
  for (std::size_t i = 0; i < more.size(); ++i) more[i] = static_cast<float>(total + i);
  total += more.size();
  c._live.length += more.size();
  c._full_chunks.push_back(std::move(more));
  windows.clear();
  c.cut_windows([&](std::vector<float> w) { windows.push_back(std::move(w)); });
  ASSERT_FALSE(windows.empty());
  for (std::size_t k = 0; k < windows.size(); ++k) {
    EXPECT_TRUE(is_ramp_slice(windows[k], start)) << "next pass, window " << k;
    start += windows[k].size() - OVERLAP_SAMPLES;
  }
  EXPECT_EQ(c._live.length, total - start);
  EXPECT_TRUE(is_ramp_slice(live_samples(c._full_chunks, c._live), start));
}

std::vector<std::size_t> blocks_of(std::size_t count, std::size_t size) {
  return std::vector<std::size_t>(count, size);
}

INSTANTIATE_TEST_SUITE_P(
    LiveBuffers, CutWindows,
    ::testing::Values(
        LiveBuffer{"ShortOfAWindow", blocks_of(49, BLOCK_FRAMES), 0},
        LiveBuffer{"ExactlyOneWindow", blocks_of(50, BLOCK_FRAMES), 1},
        // A worker that fell ten minutes behind: 150 windows in one step.
        LiveBuffer{"TenMinutesBehind", blocks_of(6000, BLOCK_FRAMES), 149},
        // Blocks of any size, empty ones and one longer than several windows.
        LiveBuffer{"UnevenBlocks", {7, 0, 63993, 1, 250000, 0, 3, 1599, 16000}, 4},
        LiveBuffer{"OneHugeBlock", {WINDOW_SAMPLES + 3 * STEP_SAMPLES + 5}, 4},
        // The bound: a minute in the live buffer, two windows allowed.
        LiveBuffer{"LimitedToTwo", blocks_of(600, BLOCK_FRAMES), 2, 2},
        LiveBuffer{"NoRoom", blocks_of(600, BLOCK_FRAMES), 0, 0},
        // Catch-up windows: the backlog up to the cap, the rest kept; then 5 s ones.
        LiveBuffer{"CatchUpCapped", blocks_of(400, BLOCK_FRAMES), 1, 1, CATCH_UP_WINDOW_SAMPLES,
                   CATCH_UP_WINDOW_SAMPLES},
        LiveBuffer{"CatchUpThenWindows", blocks_of(400, BLOCK_FRAMES), 4, SIZE_MAX, CATCH_UP_WINDOW_SAMPLES,
                   CATCH_UP_WINDOW_SAMPLES},
        LiveBuffer{"CatchUpUnderTheCap", {7, 111993, 0}, 1, 1, CATCH_UP_WINDOW_SAMPLES, 112000},
        LiveBuffer{"CatchUpOfExactlyAWindow", blocks_of(50, BLOCK_FRAMES), 1, 1, CATCH_UP_WINDOW_SAMPLES,
                   WINDOW_SAMPLES}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Where a slice of the ramp starts and how long it is, from the text the scripted
// transcriber below gives it.
struct Piece {
  std::size_t start;
  std::size_t length;
};
Piece piece_of(const std::string& text) {
  const auto plus = text.find('+');
  return {std::stoul(text.substr(0, plus)), std::stoul(text.substr(plus + 1))};
}

// The pieces transcribed, in text order, cover the recording from end to end: each
// window starts one second before the previous one's end, is 5 s long or a
// catch-up window of at most CATCH_UP_WINDOW_SAMPLES, and the tail (shorter than a
// window) ends with the recording.
void expect_chain_covers(const std::vector<std::string>& texts, std::size_t total) {
  ASSERT_FALSE(texts.empty());
  std::size_t next = 0;
  for (std::size_t k = 0; k < texts.size(); ++k) {
    const Piece p = piece_of(texts[k]);
    EXPECT_EQ(p.start, next) << "piece " << k;
    if (k + 1 < texts.size()) {
      EXPECT_GE(p.length, WINDOW_SAMPLES) << "window " << k;
      EXPECT_LE(p.length, CATCH_UP_WINDOW_SAMPLES) << "window " << k;
      next = p.start + p.length - OVERLAP_SAMPLES;
    } else {
      EXPECT_LT(p.length, WINDOW_SAMPLES) << "the tail";
      EXPECT_EQ(p.start + p.length, total) << "the tail ends with the recording";
    }
  }
}

// A burst of many windows reaching the worker at once (ten minutes already in the
// queue when it starts, as after a stall): the audio is cut, within the bound,
// into windows that cover it whole, from the right samples, handed over and
// appended in order, then the tail.
TEST(Streaming, BurstOfManyWindowsIsCutWholeAndInOrder) {
  PipelineHarness h;
  constexpr std::size_t blocks = 6000;  // 10 min
  std::vector<float> source(blocks * BLOCK_FRAMES);
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<float>(i);
  std::mutex m;
  std::vector<std::size_t> cut_order;
  std::vector<std::string> bad;
  ConsultationSeams seams;
  seams.on_window_cut = [&](std::size_t index) {
    std::lock_guard lock(m);
    cut_order.push_back(index);
  };
  seams.transcriber = [&](const std::vector<float>& audio) {
    const auto start = static_cast<std::size_t>(audio.at(0));
    if (!is_ramp_slice(audio, start)) {
      std::lock_guard lock(m);
      bad.push_back("not a slice at " + std::to_string(start));
    }
    return std::to_string(start) + "+" + std::to_string(audio.size());
  };

  Consultation c(NOWHERE, {}, seams);
  for (std::size_t b = 0; b < blocks; ++b)
    c.capture().audio_queue.push(
        AudioBlock(source.begin() + b * BLOCK_FRAMES, source.begin() + (b + 1) * BLOCK_FRAMES));
  // The capture is already over (never started): the worker has only the burst.
  c.start_whisper_worker(h.hooks());
  ASSERT_TRUE(testing::pump_until([&] { return h.completions > 0; }, std::chrono::seconds(120)));
  c.join_whisper_worker();
  testing::pump_until([] { return false; }, std::chrono::milliseconds(60));

  const std::vector<std::string> texts = h.texts();
  expect_chain_covers(texts, source.size());
  EXPECT_TRUE(bad.empty()) << bad.front();
  const std::size_t windows = texts.size() - 1;
  ASSERT_EQ(cut_order.size(), windows);
  for (std::size_t k = 0; k < windows; ++k) EXPECT_EQ(cut_order[k], k);
  EXPECT_EQ(h.completions, 1);
  EXPECT_EQ(join_chunks(c._full_chunks), source);
}

// A recogniser far slower than speech, held on a latch: at most two windows are cut
// while none is done; the minute that accumulates meanwhile is not lost but cut,
// as room comes back, into catch-up windows of at most 25 s; texts keep their order.
TEST(Streaming, SlowRecogniserMeetsTheBoundAndCatchesUpWithoutLosingAudio) {
  PipelineHarness h;
  constexpr std::size_t blocks = 600;  // 60 s
  h.source.resize(blocks * BLOCK_FRAMES);
  for (std::size_t i = 0; i < h.source.size(); ++i) h.source[i] = static_cast<float>(i);
  h.feed = std::make_shared<FakeFeed>();
  h.feed->samples = h.source;

  std::mutex m;
  std::condition_variable cv;
  std::size_t entered = 0, released = 0, cuts = 0;
  std::vector<std::size_t> holds;  // windows cut when the worker began holding back
  ConsultationSeams seams = h.seams([&](long off, std::size_t length) -> SpeechText {
    std::unique_lock lock(m);
    const std::size_t me = entered++;
    cv.notify_all();
    // Safety net only: the test releases every call long before.
    cv.wait_for(lock, std::chrono::seconds(120), [&] { return released > me; });
    return std::to_string(off) + "+" + std::to_string(length);
  });
  seams.on_window_cut = [&](std::size_t) {
    std::lock_guard lock(m);
    ++cuts;
    cv.notify_all();
  };
  seams.on_window_held = [&](std::size_t windows_cut) {
    std::lock_guard lock(m);
    holds.push_back(windows_cut);
    cv.notify_all();
  };
  auto wait_for = [&](const std::function<bool()>& done) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, std::chrono::seconds(60), done);
  };

  Consultation c(NOWHERE, {}, seams);
  c.start_capture(std::chrono::seconds(4));
  c.start_whisper_worker(h.hooks());
  ASSERT_TRUE(h.feed->wait_delivered(std::chrono::seconds(60)));
  c.stop_capture(std::chrono::seconds(4));
  ASSERT_TRUE(testing::pump_until([&] { return c.capture().audio_queue.empty(); }, std::chrono::seconds(60)));

  // Nothing done: two windows cut, and the worker holds back the rest.
  ASSERT_TRUE(wait_for([&] { return !holds.empty() && entered == 2; }));
  {
    std::lock_guard lock(m);
    EXPECT_EQ(holds.front(), 2u);
    EXPECT_EQ(cuts, 2u);
    released = 1;  // one window done: room for one catch-up window
    cv.notify_all();
  }
  ASSERT_TRUE(wait_for([&] { return holds.size() == 2; }));
  {
    std::lock_guard lock(m);
    EXPECT_EQ(holds[1], 3u) << "one window cut per window done";
    EXPECT_EQ(cuts, 3u);
    released = SIZE_MAX;
    cv.notify_all();
  }
  ASSERT_TRUE(testing::pump_until([&] { return h.completions > 0; }, std::chrono::seconds(60)));
  c.join_whisper_worker();
  testing::pump_until([] { return false; }, std::chrono::milliseconds(60));

  // 0-5 s and 4-9 s; then 8-33 s and 32-57 s, 25 s each; the tail 56-60 s.
  EXPECT_EQ(h.texts(), (std::vector<std::string>{"0+80000", "64000+80000", "128000+400000", "512000+400000",
                                                 "896000+64000"}));
  expect_chain_covers(h.texts(), h.source.size());
  EXPECT_EQ(h.completions, 1);
  EXPECT_EQ(join_chunks(c._full_chunks), h.source);
}

// A recogniser that keeps up at a real pace never meets the bound: 5 s windows
// every 4 s, as without it.
TEST(Streaming, FastRecogniserAtRealPaceKeepsFiveSecondWindows) {
  PipelineHarness h;
  std::atomic<int> holds{0};
  // 13 s at 20 ms a block (5 times real time, still far slower than the recogniser).
  const auto samples = noise_samples(130 * BLOCK_FRAMES, 0.5f, 17);
  h.source = samples;
  h.feed = std::make_shared<FakeFeed>();
  h.feed->samples = samples;
  h.feed->period = std::chrono::milliseconds(20);
  ConsultationSeams seams = h.seams(echo_offsets());
  seams.on_window_held = [&](std::size_t) { ++holds; };
  record_through(h, seams);
  EXPECT_EQ(h.texts(), (std::vector<std::string>{"<0>", "<64000>", "<128000>", "<192000>"}));
  EXPECT_EQ(holds.load(), 0);
}

// The consultation reports through the poster it is given and through nothing
// else: while the poster only queues them, no report reaches the hooks (none goes
// through the window's dispatcher either); run from the queue, they arrive in
// order, the completion step last and once.
TEST(Streaming, ReportsGoOnlyThroughThePosterGiven) {
  PipelineHarness h;
  const auto samples = noise_samples(130 * BLOCK_FRAMES, 0.5f, 31);
  h.source = samples;
  h.feed = std::make_shared<FakeFeed>();
  h.feed->samples = samples;
  h.feed->period = std::chrono::milliseconds(20);
  std::mutex queue_mutex;
  std::vector<std::function<void()>> queued;
  StreamingHooks hooks = h.hooks();
  hooks.post = [&](std::function<void()> report) {
    std::lock_guard lock(queue_mutex);
    queued.push_back(std::move(report));
  };
  Consultation c(NOWHERE, {}, h.seams(echo_offsets()));
  c.start_capture(std::chrono::seconds(4));
  c.start_whisper_worker(hooks);
  ASSERT_TRUE(h.feed->wait_delivered(std::chrono::seconds(60)));
  c.stop_capture(std::chrono::seconds(4));
  c.join_whisper_worker();  // returns once the completion step is posted
  testing::pump_until([] { return false; }, std::chrono::milliseconds(60));
  EXPECT_TRUE(h.events.empty()) << "a report went past the poster";

  std::vector<std::function<void()>> reports;
  {
    std::lock_guard lock(queue_mutex);
    reports.swap(queued);
  }
  for (const auto& report : reports) report();
  EXPECT_EQ(h.texts(), (std::vector<std::string>{"<0>", "<64000>", "<128000>", "<192000>"}));
  ASSERT_FALSE(h.events.empty());
  EXPECT_EQ(h.events.back(), "complete");
  EXPECT_EQ(h.completions, 1);
}

// Without a poster the worker has no way to report: it is not started.
TEST(Streaming, WorkerWithoutAPosterIsRefused) {
  PipelineHarness h;
  h.feed = std::make_shared<FakeFeed>();
  StreamingHooks hooks = h.hooks();
  hooks.post = nullptr;
  Consultation c(NOWHERE, {}, h.seams(echo_offsets()));
  EXPECT_THROW(c.start_whisper_worker(hooks), std::invalid_argument);
  EXPECT_TRUE(c.worker_ended());
}

TEST(ChunkPool, TwoThreadsNamedWhisperChunk) {
  ChunkPool& pool = _chunk_pool();
  EXPECT_EQ(pool.size(), 2u);
  EXPECT_EQ(&pool, &_chunk_pool());
  // Both threads work at once: two tasks that wait for each other finish.
  std::promise<std::string> a, b;
  std::atomic<int> arrived{0};
  auto task = [&](std::promise<std::string>& p) {
    ++arrived;
    while (arrived.load() < 2) std::this_thread::yield();
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    p.set_value(name);
  };
  pool.submit([&] { task(a); });
  pool.submit([&] { task(b); });
  auto fa = a.get_future(), fb = b.get_future();
  ASSERT_EQ(fa.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  ASSERT_EQ(fb.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const std::string na = fa.get(), nb = fb.get();
  EXPECT_EQ(na.rfind("whisper_chunk", 0), 0u) << na;
  EXPECT_EQ(nb.rfind("whisper_chunk", 0), 0u) << nb;
  EXPECT_NE(na, nb);
}

// The recogniser is made ready at Start, on the window pool, and no window is
// decoded before that has ended, even when whole windows wait at once.
TEST(Streaming, FirstWindowFindsTheRecogniserPreparedAtStart) {
  PipelineHarness h;
  std::atomic<bool> ready{false};
  std::string prepared_on;
  std::mutex m;
  std::vector<bool> ready_at_call;
  const auto samples = noise_samples(14 * SAMPLE_RATE, 0.5f, 23);
  h.source = samples;
  h.feed = std::make_shared<FakeFeed>();
  h.feed->samples = samples;  // delivered all at once: three windows wait at Start
  ConsultationSeams seams = h.seams(echo_offsets());
  const ChunkTranscriber scripted = seams.transcriber;
  seams.transcriber = [&, scripted](const std::vector<float>& audio) {
    {
      std::lock_guard lock(m);
      ready_at_call.push_back(ready.load());
    }
    return scripted(audio);
  };
  seams.prepare = [&] {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    prepared_on = name;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a warm-up decode
    ready.store(true);
  };
  record_through(h, seams);
  EXPECT_EQ(prepared_on.rfind("whisper_chunk", 0), 0u) << prepared_on;
  ASSERT_GE(ready_at_call.size(), 3u) << "the windows and the tail";
  for (std::size_t i = 0; i < ready_at_call.size(); ++i) EXPECT_TRUE(ready_at_call[i]) << "call " << i;
  ASSERT_FALSE(h.texts().empty());
  EXPECT_EQ(h.texts().front(), "<0>");
}

// A preparation that fails holds nothing back: the windows are decoded (and say
// the failure themselves).
TEST(Streaming, FailedPreparationStillLetsTheWindowsThrough) {
  PipelineHarness h;
  const auto samples = noise_samples(10 * SAMPLE_RATE, 0.5f, 29);
  h.source = samples;
  h.feed = std::make_shared<FakeFeed>();
  h.feed->samples = samples;
  ConsultationSeams seams = h.seams(echo_offsets());
  seams.prepare = [] { throw std::runtime_error("Modèle introuvable"); };
  record_through(h, seams);
  EXPECT_EQ(h.texts(), (std::vector<std::string>{"<0>", "<64000>", "<128000>"}));
}

TEST(ChunkPool, ShutdownDropsWaitingTasksWithoutWaiting) {
  ChunkPool pool(1, "test_pool");
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<int> ran{0};
  std::atomic<bool> started{false};
  pool.submit([&, released] {
    started.store(true);
    released.wait();
    ++ran;
  });
  pool.submit([&] { ++ran; });
  while (!started.load()) std::this_thread::yield();
  // The running task is held until shutdown has returned: a shutdown that waited
  // for it would never return.
  auto shut = std::async(std::launch::async, [&] { pool.shutdown(); });
  const bool returned = shut.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  EXPECT_TRUE(returned) << "shutdown waited for the task";
  if (returned) {
    EXPECT_FALSE(pool.submit([&] { ++ran; }));
  }
  release.set_value();
  shut.get();
  for (int i = 0; i < 20000 && ran.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a queued task would run now
  EXPECT_EQ(ran.load(), 1);
}

TEST(ChunkPool, JoinWaitsForTheRunningTaskAfterShutdown) {
  ChunkPool pool(2, "test_pool");
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<bool> started{false}, finished{false};
  pool.submit([&, released] {
    started.store(true);
    released.wait();
    finished.store(true);
  });
  while (!started.load()) std::this_thread::yield();
  pool.shutdown();
  std::atomic<bool> joined{false};
  std::thread joiner([&] {
    pool.join();
    joined.store(true);
  });
  EXPECT_FALSE(joined.load());
  release.set_value();
  joiner.join();
  EXPECT_TRUE(finished.load()) << "join returned before the running task had ended";
}

}  // namespace
}  // namespace orvalis
