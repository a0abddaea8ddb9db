// Reading WAV files of every common kind into mono 16 kHz floats.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cerrno>

#include <cmath>
#include <numeric>

#include "support/test_support.h"
#include "core/speech/recogniser.h"
#include "core/speech/sound_file_errors.h"
#include "core/speech/wav_input.h"
#include "wav_fixtures.h"

namespace orvalis {
namespace {

using test::sine;

// RMS and zero-crossing frequency of the middle half (away from filter edges).
struct Measure {
  // Root mean square of the measured samples; a sine of amplitude A gives A/√2.
  double rms;
  // Frequency in Hz estimated from sign changes.
  double freq;
};
// Measures only the middle half, a = n/4 to b = 3n/4. A sine changes sign twice per cycle, so
// frequency = crossings / 2 / seconds. For example, 24000 samples at 16 kHz leave 12000 samples
// (0.75 s); about 1500 crossings give 1000 Hz.
Measure measure(const std::vector<float>& s, int rate) {
  const std::size_t a = s.size() / 4, b = s.size() * 3 / 4;
  double sum = 0;
  int crossings = 0;
  for (std::size_t i = a; i < b; ++i) {
    sum += double(s[i]) * s[i];
    // Starting the comparison at i > a keeps the previous sample inside the window. Zero counts as
    // non-negative.
    if (i > a && (s[i - 1] < 0) != (s[i] < 0)) ++crossings;
  }
  const double seconds = double(b - a) / rate;
  return {std::sqrt(sum / double(b - a)), crossings / 2.0 / seconds};
}

// The up and down factors take the rate to 16000 and are reduced by their greatest common divisor.
// For 44100 the divisor is 100, giving 160/441. For 11025 it is 25, giving 640/441. For 8000 it is
// 8000, giving 2/1. For 16000 both factors stay 1.
TEST(ResampleFactors, FollowTheGreatestCommonDivisor) {
  struct Row {
    long rate, up, down;
  };
  for (const Row& r : {Row{8000, 2, 1}, Row{11025, 640, 441}, Row{22050, 320, 441}, Row{16000, 1, 1},
                       Row{32000, 1, 2}, Row{44100, 160, 441}, Row{48000, 1, 3}, Row{96000, 1, 6}}) {
    const auto f = resample_factors(r.rate);
    EXPECT_EQ(f.up, r.up) << r.rate;
    EXPECT_EQ(f.down, r.down) << r.rate;
  }
}

// Each test writes into its own temporary directory; `file` joins a name onto it.
class WavInput : public ::testing::Test {
 protected:
  test::TempDir dir;
  std::filesystem::path file(const char* name) { return dir.path() / name; }
};

// At 16 kHz mono, each sample is just divided by 32768 and the count is kept. So -32768 gives
// exactly -1 and 16384 gives 0.5, while 32767 stays just under 1.
TEST_F(WavInput, ProgramRecordingIsReadExactlyWithoutMixingOrResampling) {
  test::write_wav_pcm16(file("a.wav"), 16000, {-32768, 16384, 0, 32767, -1});
  const auto s = read_wav_for_recogniser(file("a.wav"));
  ASSERT_EQ(s.size(), 5u);
  EXPECT_EQ(s[0], -1.0f);
  EXPECT_EQ(s[1], 0.5f);
  EXPECT_EQ(s[2], 0.0f);
  EXPECT_FLOAT_EQ(s[3], 32767.0f / 32768.0f);
  EXPECT_FLOAT_EQ(s[4], -1.0f / 32768.0f);
}

// Division by 2^31: INT32_MIN gives exactly -1 and 2^30 gives 0.5.
TEST_F(WavInput, Pcm32IsScaledByTwoToThe31) {
  test::write_wav_pcm32(file("a.wav"), 16000, {INT32_MIN, 1 << 30, 0});
  const auto s = read_wav_for_recogniser(file("a.wav"));
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0], -1.0f);
  EXPECT_EQ(s[1], 0.5f);
  EXPECT_EQ(s[2], 0.0f);
}

// The two channels are 0.6 and -0.2 times the tone, so the per-frame mean is 0.2 times it, an RMS
// of about 0.141.
TEST_F(WavInput, StereoAt44100IsAveragedThenResampled) {
  // Left 0.6 sin, right -0.2 sin: their mean is 0.2 sin (first channel alone or a sum would differ).
  const auto tone = sine(44100, 2.0, 440, 1.0);
  std::vector<float> frames;
  for (float v : tone) {
    frames.push_back(0.6f * v);
    frames.push_back(-0.2f * v);
  }
  test::write_wav_float(file("st.wav"), 44100, 2, SF_FORMAT_PCM_16, frames);
  const auto s = read_wav_for_recogniser(file("st.wav"));
  // The 88200 frames at 44100 Hz times 160/441 give about 32000 samples, within 2.
  EXPECT_NEAR(double(s.size()), tone.size() * 160.0 / 441.0, 2.0);
  const auto m = measure(s, 16000);
  EXPECT_NEAR(m.rms, 0.2 / std::sqrt(2.0), 0.005);
  EXPECT_NEAR(m.freq, 440, 3);
}

// Here 72000 frames become about 24000 samples. The RMS of 0.5/√2 (about 0.354) and 1000 Hz must
// survive the filtering.
TEST_F(WavInput, At48000IsResampledDownByThree) {
  const auto tone = sine(48000, 1.5, 1000, 0.5);
  test::write_wav_float(file("a.wav"), 48000, 1, SF_FORMAT_PCM_16, tone);
  const auto s = read_wav_for_recogniser(file("a.wav"));
  EXPECT_NEAR(double(s.size()), tone.size() / 3.0, 1.0);
  const auto m = measure(s, 16000);
  EXPECT_NEAR(m.rms, 0.5 / std::sqrt(2.0), 0.005);
  EXPECT_NEAR(m.freq, 1000, 3);
}

// Sampled at 16 kHz without filtering, a 12 kHz tone would reappear at 16 − 12 = 4 kHz. The RMS
// bound of 0.01 compares with about 0.354 for the unfiltered amplitude of 0.5.
TEST_F(WavInput, HighFrequenciesAboveTheNewNyquistAreFilteredOut) {
  // 12 kHz is above 8 kHz: a band-limited resampler removes it instead of folding it to 4 kHz.
  test::write_wav_float(file("a.wav"), 48000, 1, SF_FORMAT_FLOAT, sine(48000, 1.0, 12000, 0.5));
  const auto s = read_wav_for_recogniser(file("a.wav"));
  EXPECT_LT(measure(s, 16000).rms, 0.01);
}

// 8-bit files hold unsigned samples and 24-bit files three bytes: both must come out
// at full scale -1..+1 around zero, like 16-bit files.
struct KindCase {
  // Label used as the test suffix and in printed output.
  const char* name;
  // libsndfile subtype the fixture is written in.
  int subtype;
  // Allowed error per sample: 1/128 is one step of 8-bit audio, 1e-6 is above one 24-bit step, and
  // the float formats must be exact.
  double tolerance;
};
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }
// Reuses the WavInput fixture's temporary directory and adds the table parameter.
class WavKinds : public WavInput, public ::testing::WithParamInterface<KindCase> {};

// At 16 kHz mono nothing is resampled, so samples compare one by one. The appended -1.0 checks
// that full negative scale is reached. The 0.5 s of 500 Hz holds whole cycles, so the tone's mean
// should be near 0.
TEST_P(WavKinds, AreNormalisedToFullScale) {
  const auto tone = sine(16000, 0.5, 500, 0.5);
  auto frames = tone;
  frames.push_back(-1.0f);
  test::write_wav_float(file("k.wav"), 16000, 1, GetParam().subtype, frames);
  const auto s = read_wav_for_recogniser(file("k.wav"));
  ASSERT_EQ(s.size(), frames.size());
  // Summing up to end() − 1 leaves out the appended -1.0, so the divisor tone.size() is exactly
  // the number of samples summed.
  double mean = std::accumulate(s.begin(), s.end() - 1, 0.0) / double(tone.size());
  EXPECT_NEAR(mean, 0.0, 0.01) << "no unsigned offset";
  for (std::size_t i = 0; i < frames.size(); ++i) {
    ASSERT_NEAR(s[i], frames[i], GetParam().tolerance) << "sample " << i;
  }
  EXPECT_NEAR(s.back(), -1.0f, GetParam().tolerance);
}

INSTANTIATE_TEST_SUITE_P(Formats, WavKinds,
                         ::testing::Values(KindCase{"Unsigned8", SF_FORMAT_PCM_U8, 1.0 / 128},
                                           KindCase{"Pcm24", SF_FORMAT_PCM_24, 1e-6},
                                           KindCase{"Float32", SF_FORMAT_FLOAT, 0.0},
                                           KindCase{"Float64", SF_FORMAT_DOUBLE, 0.0}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Even a 44100 Hz stereo file, which would otherwise be mixed and resampled, gives an empty result
// at zero frames.
TEST_F(WavInput, ZeroFramesGiveNoSamples) {
  test::write_wav_float(file("empty.wav"), 44100, 2, SF_FORMAT_PCM_16, {});
  EXPECT_TRUE(read_wav_for_recogniser(file("empty.wav")).empty());
}

// A float file can carry NaN, infinities and values far beyond full scale (two
// channels at 3e38 overflow a float sum): the recogniser gets finite samples within
// -1..+1, NaN as silence, with or without resampling.
TEST_F(WavInput, FloatFilesWithNonFiniteOrHugeValuesGiveFiniteFullScaleSamples) {
  // Seven stereo frames at 16 kHz, read without resampling. Their expected outputs are 0.25
  // (mean), 0 (NaN beside 0), 1 (two infinities), -1, 1 (3e38 twice, whose float sum would
  // overflow), -1, and 1 (mean of 2 and 0, clamped).
  const float nan = std::nanf(""), inf = INFINITY;
  const std::vector<float> frames = {0.25f, 0.25f, nan, 0.0f, inf, inf, -inf, 0.0f,
                                     3e38f, 3e38f, -3e38f, -3e38f, 2.0f, 0.0f};
  test::write_wav_float(file("direct.wav"), 16000, 2, SF_FORMAT_FLOAT, frames);
  const auto direct = read_wav_for_recogniser(file("direct.wav"));
  EXPECT_EQ(direct, (std::vector<float>{0.25f, 0.0f, 1.0f, -1.0f, 1.0f, -1.0f, 1.0f}));

  std::vector<float> long_frames = sine(44100, 0.5, 440, 0.5);
  // Every 97th sample is replaced, with NaN at odd indices and 3e38 at even ones, so both kinds
  // reach the resampler's filter.
  for (std::size_t i = 0; i < long_frames.size(); i += 97) long_frames[i] = (i % 2) ? nan : 3e38f;
  test::write_wav_float(file("resampled.wav"), 44100, 1, SF_FORMAT_FLOAT, long_frames);
  const auto resampled = read_wav_for_recogniser(file("resampled.wav"));
  ASSERT_FALSE(resampled.empty());
  for (float v : resampled) {
    ASSERT_TRUE(std::isfinite(v));
    EXPECT_LE(std::fabs(v), 1.5f);  // resampling may ring a little past full scale
  }
}

// The rate is the header's word: a file declaring 1 Hz would make the resampler ask
// for gigabytes. Rates are patched into a valid 16 kHz file's header (and its byte
// rate with them), as a damaged or hostile file would carry them.
TEST_F(WavInput, DeclaredRatesOutsideOneToThreeHundredEightyFourKilohertzAreRefused) {
  // The 4000 non-silent samples ensure that an accepted rate yields a non-empty result.
  test::write_wav_pcm16(file("base.wav"), 16000, std::vector<int16_t>(4000, 100));
  const std::string base = test::read_file_bytes(file("base.wav"));
  // The offsets below assume the canonical layout checked here: "fmt " at 12, then a little-endian
  // sample rate at 24 and byte rate at 28.
  ASSERT_EQ(base.substr(12, 4), "fmt ");
  const auto with_rate = [&](std::uint32_t rate) {
    std::string b = base;
    // For mono 16-bit audio a frame is 2 bytes, so the byte rate is twice the sample rate.
    const std::uint32_t byte_rate = rate * 2;
    for (int i = 0; i < 4; ++i) {
      b[24 + i] = static_cast<char>((rate >> (8 * i)) & 0xFF);
      b[28 + i] = static_cast<char>((byte_rate >> (8 * i)) & 0xFF);
    }
    const std::string name = "r" + std::to_string(rate) + ".wav";
    test::write_file_bytes(file(name.c_str()), b);
    return name;
  };
  struct Case {
    std::uint32_t rate;
    bool read;
  } cases[] = {{1, false}, {999, false}, {1000, true}, {384000, true}, {384001, false}, {2000000000, false}};
  for (const auto& c : cases) {
    const std::string name = with_rate(c.rate);
    SCOPED_TRACE(name);
    if (c.read) {
      EXPECT_FALSE(read_wav_for_recogniser(file(name.c_str())).empty());
      continue;
    }
    try {
      read_wav_for_recogniser(file(name.c_str()));
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      const std::string msg = e.what();
      EXPECT_NE(msg.find(name), std::string::npos) << msg;
      EXPECT_NE(msg.find("fréquence d'échantillonnage de " + std::to_string(c.rate) + " Hz"), std::string::npos)
          << msg;
    }
  }
}

// System errors are translated from the errno value. An errno of 0, or an unlisted library code
// such as 42, falls back to a prefix plus the library's own text. Three format codes have fixed
// phrases.
TEST(SoundFileErrorsInFrench, SystemReasonsAndCommonFormatFailuresInFrench) {
  struct Case {
    int code;
    std::string library_text;
    int err;
    std::string expected;
  } cases[] = {
      {SF_ERR_SYSTEM, "System error : No such file or directory.", ENOENT, "fichier ou dossier introuvable"},
      {SF_ERR_SYSTEM, "System error : Permission denied.", EACCES, "accès refusé (droits insuffisants)"},
      {SF_ERR_SYSTEM, "System error : No space left on device.", ENOSPC, "disque plein"},
      {SF_ERR_SYSTEM, "System error : something.", 0, "erreur du fichier audio : System error : something."},
      {SF_ERR_UNRECOGNISED_FORMAT, "Format not recognised.", 0, "format de fichier audio non reconnu"},
      {SF_ERR_MALFORMED_FILE, "Supported file format but file is malformed.", 0, "fichier audio endommagé"},
      {SF_ERR_UNSUPPORTED_ENCODING, "Unsupported encoding.", 0, "codage audio non pris en charge"},
      {42, "Some other failure.", 0, "erreur du fichier audio : Some other failure."},
  };
  for (const auto& c : cases) EXPECT_EQ(sndfile_error_fr(c.code, c.library_text, c.err), c.expected) << c.library_text;
}

// Four failure kinds are covered: a file cut to its first 20 bytes, plain text, a valid AIFF given
// a .wav name, and a file that is absent. Each message must name the file and contain one of the
// three French phrases.
TEST_F(WavInput, UnreadableFilesFailWithAFrenchMessageNamingTheFile) {
  test::write_wav_pcm16(file("good.wav"), 16000, std::vector<int16_t>(1000, 5));
  const std::string good = test::read_file_bytes(file("good.wav"));
  test::write_file_bytes(file("tronque.wav"), good.substr(0, 20));
  test::write_file_bytes(file("texte.wav"), "ceci n'est pas un fichier audio\n");
  {
    SF_INFO info{};
    info.samplerate = 16000;
    info.channels = 1;
    info.format = SF_FORMAT_AIFF | SF_FORMAT_PCM_16;
    // libsndfile writes a real AIFF, so the reader sees a well-formed file of another format
    // rather than damaged bytes.
    SNDFILE* f = sf_open(file("aiff.wav").string().c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    short zeros[100] = {};
    sf_write_short(f, zeros, 100);
    sf_close(f);
  }
  for (const char* name : {"tronque.wav", "texte.wav", "aiff.wav", "absent.wav"}) {
    try {
      read_wav_for_recogniser(file(name));
      ADD_FAILURE() << name << " was accepted";
    } catch (const std::runtime_error& e) {
      const std::string msg = e.what();
      EXPECT_NE(msg.find(name), std::string::npos) << msg;
      EXPECT_TRUE(msg.find("Impossible de lire le fichier WAV") != std::string::npos ||
                  msg.find("n'est pas un fichier WAV") != std::string::npos ||
                  msg.find("est introuvable") != std::string::npos)
          << msg;
    }
  }
}

}  // namespace
}  // namespace orvalis
