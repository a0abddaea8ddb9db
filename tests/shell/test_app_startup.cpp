#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/test_support.h"

namespace fs = std::filesystem;
using orvalis::test::read_file_bytes;
using orvalis::test::TempDir;
using orvalis::test::write_file_bytes;

// With its base folder blocked by a plain file, the program cannot create its data
// directory: it says so on standard error and ends with a failure, without a window.
TEST(AppStartup, DataDirectoryFailureEndsOnStderrBeforeAnyWindow) {
  TempDir tmp;
  write_file_bytes(tmp.path() / "Orvalis", "not a folder");
  const fs::path err = tmp.path() / "stderr.txt";
  const std::string cmd = "HOME='" + tmp.path().string() + "' QT_QPA_PLATFORM=offscreen timeout 20 '" +
                          std::string(ORVALIS_APP) + "' 2>'" + err.string() + "' >/dev/null";
  const int status = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  const int code = WEXITSTATUS(status);
  EXPECT_NE(code, 0);
  EXPECT_NE(code, 124) << "the program kept running (a window was opened)";
  const std::string text = read_file_bytes(err);
  EXPECT_NE(text.find("Impossible de créer le dossier de données"), std::string::npos) << text;
  EXPECT_NE(text.find((tmp.path() / "Orvalis" / "data").string()), std::string::npos) << text;
}
