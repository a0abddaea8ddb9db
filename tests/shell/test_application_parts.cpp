// The parts the program is built with for the practice: the service's address
// from the environment when it is set, the build's otherwise.
#include <gtest/gtest.h>

#include <QByteArray>  // qputenv, qunsetenv: the C runtime's own environment on Windows

#include <cstdlib>

#include "app/application.h"
#include "core/service/orvalis_client.h"

namespace orvalis::test {
namespace {

TEST(ApplicationParts, ServiceAddressComesFromTheEnvironmentWhenSet) {
  const std::string built = SERVER_URL();
  struct Case {
    const char* env;  // nullptr: unset
    std::string expected;
  };
  const Case cases[] = {
      {nullptr, built},
      {"", built},
      {"http://127.0.0.1:8765//", "http://127.0.0.1:8765//"},  // the client drops the slashes
  };
  for (const Case& c : cases) {
    if (c.env) qputenv("ORVALIS_SERVER_URL", c.env);
    else qunsetenv("ORVALIS_SERVER_URL");
    EXPECT_EQ(parts_from_environment().server_url, c.expected) << (c.env ? c.env : "(unset)");
  }
  qunsetenv("ORVALIS_SERVER_URL");
}

// The program keeps everything under its one base folder, and writes through the
// system: the settings file of its service client, the data, the archive, the models.
TEST(ApplicationParts, TheProgramsFilesLiveUnderItsBaseFolder) {
  const ApplicationParts parts = parts_from_environment();
  EXPECT_EQ(parts.storage.base(), BASE_DIR());
  EXPECT_EQ(parts.storage.config(), BASE_DIR() / "config.json");
  EXPECT_EQ(parts.storage.data(), DATA_DIR());
  EXPECT_EQ(parts.storage.wav_archive(), WAV_ARCHIVE_DIR());
  EXPECT_EQ(parts.storage.models(), BASE_DIR() / "models");
  EXPECT_EQ(&parts.storage.io(), &system_file_io());
  EXPECT_EQ(parts.credentials, nullptr) << "the system credential store, not a stand-in";
}

}  // namespace
}  // namespace orvalis::test
