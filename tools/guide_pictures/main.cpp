// orvalis_guide_pictures: the program as the doctor sees it, for the pictures of the
// doctor's guide. Three parts differ from the practice's: the recogniser replays an
// invented knee consultation (testing/replayed_consultation.h) instead of
// listening, the microphone plays a WAV file at its own pace (the meters move with
// it), and the stand-in service runs inside, on a free loopback port, with one
// account and a letter written for that consultation. Everything else (the base
// folder in $HOME, the credential store, the windows) is the program's own.
//   orvalis_guide_pictures --account EMAIL:MOT_DE_PASSE --microphone FICHIER.wav
//   orvalis_guide_pictures --dictation   the consultation, one sentence a line
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "app/application.h"
#include "core/recording/capture.h"
#include "testing/fake_stream.h"
#include "testing/replayed_consultation.h"
#include "testing/standin_service.h"

namespace {

struct Options {
  std::string email;
  std::string password;
  std::string microphone;
  bool dictation = false;
};

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto next = [&]() -> std::string {
      if (i + 1 >= argc) throw std::runtime_error("Valeur manquante après " + arg);
      return argv[++i];
    };
    if (arg == "--dictation") {
      o.dictation = true;
    } else if (arg == "--account") {
      const std::string v = next();
      const auto colon = v.find(':');
      if (colon == std::string::npos || colon == 0) throw std::runtime_error("--account attend EMAIL:MOT_DE_PASSE");
      o.email = v.substr(0, colon);
      o.password = v.substr(colon + 1);
    } else if (arg == "--microphone") {
      o.microphone = next();
    } else {
      throw std::runtime_error("Option inconnue : " + arg);
    }
  }
  if (!o.dictation && (o.email.empty() || o.microphone.empty()))
    throw std::runtime_error("Usage : orvalis_guide_pictures --account EMAIL:MOT_DE_PASSE --microphone FICHIER.wav");
  return o;
}

// A microphone that plays the file once, block after block, at the pace of speech.
orvalis::AudioStreamFactory microphone_playing(const std::string& wav) {
  auto feed = std::make_shared<orvalis::testing::FakeFeed>();
  int rate = 0;
  feed->samples = orvalis::testing::read_wav_channel0(wav, &rate);
  if (rate != orvalis::SAMPLE_RATE) throw std::runtime_error(wav + " : 16 000 Hz attendus");
  feed->period = std::chrono::microseconds(1'000'000LL * orvalis::BLOCK_FRAMES / orvalis::SAMPLE_RATE);
  return orvalis::testing::fake_stream_factory(std::move(feed));
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  orvalis::StandinService service;
  orvalis::ApplicationParts parts = orvalis::parts_from_environment();
  try {
    options = parse(argc, argv);
    if (options.dictation) {
      for (const std::string& s : orvalis::testing::example_consultation()) std::printf("%s\n", s.c_str());
      return 0;
    }
    service.add_account(options.email, options.password);
    service.set_letter(orvalis::testing::example_consultation_letter());
    service.start();
    parts.server_url = service.base_url();
    parts.speech_model = [] { return std::make_shared<orvalis::testing::ReplayedConsultation>(); };
    parts.consultations.open_stream = microphone_playing(options.microphone);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  }
  orvalis::Application application(std::move(parts));
  int app_argc = 1;
  return application.run(app_argc, argv);
}
