// A recording process for the kill test. Two modes:
//   spool_kill_child record <base folder> <seed>
//     creates a consultation folder and records from the fake input stream (noise
//     from <seed>, delivered in real time, 100 ms per block) through the real
//     streaming worker until it is killed. Prints "folder <path>" once, then
//     "delivered <n>" each time a block has been handed to the audio callback.
//   spool_kill_child recover <base folder>
//     the next start: runs the recovery and prints "journal <line>" and
//     "toast <message>".
#include <QCoreApplication>
#include <QObject>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "core/base/folders.h"
#include "core/base/paths.h"
#include "core/recording/audio_stream.h"
#include "core/recording/capture.h"
#include "core/recording/consultation.h"
#include "testing/fake_stream.h"
#include "core/recording/recovery.h"
#include "core/recording/streaming.h"
#include "core/async/ui_post.h"

using namespace orvalis;

namespace {

// Long enough never to run out before the kill.
constexpr std::size_t KILL_CHILD_BLOCKS = 600;

int record(const char* base, unsigned seed, int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QObject owner;
  ui_post_install(&owner);
  static const Storage storage{std::filesystem::path(base)};
  const auto folder = new_consultation_dir(storage);
  std::printf("folder %s\n", path_utf8(folder).c_str());
  std::fflush(stdout);

  auto feed = std::make_shared<testing::FakeFeed>();
  feed->samples = testing::noise_samples(KILL_CHILD_BLOCKS * BLOCK_FRAMES, 0.8f, seed);
  feed->period = std::chrono::milliseconds(BLOCK_MS);
  ConsultationSeams seams;
  seams.transcriber = [](const std::vector<float>&) { return std::string(); };
  seams.open_stream = testing::fake_stream_factory(feed);

  // Recording until the parent kills this process.
  static Consultation consultation(storage, folder, seams);
  consultation.start_capture(std::chrono::seconds(2));
  StreamingHooks hooks;
  hooks.post = post_to_ui;
  hooks.log = [](const std::string& line) {
    std::printf("journal %s\n", line.c_str());
    std::fflush(stdout);
  };
  consultation.start_whisper_worker(hooks);

  // Reports every delivered block at once, from its own thread.
  std::thread([feed] {
    std::size_t shown = 0;
    for (;;) {
      const std::size_t n = feed->delivered.load();
      if (n != shown) {
        shown = n;
        std::printf("delivered %zu\n", n);
        std::fflush(stdout);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }).detach();
  return app.exec();
}

int recover(const char* base) {
  recover_interrupted_recordings(
      Storage(std::filesystem::path(base)),
      [](const std::string& line) { std::printf("journal %s\n", line.c_str()); },
      [](const std::string& msg) { std::printf("toast %s\n", msg.c_str()); });
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "record") == 0)
    return record(argv[2], static_cast<unsigned>(std::atoi(argv[3])), argc, argv);
  if (argc == 3 && std::strcmp(argv[1], "recover") == 0) return recover(argv[2]);
  std::fprintf(stderr, "usage: spool_kill_child record <base> <seed> | recover <base>\n");
  return 2;
}
