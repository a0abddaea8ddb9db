/*
 * Helpers shared by the tests: a temporary folder that deletes itself, whole-file byte reads and
 * writes, converting text to this system's line ends, catching an exception's message, turning the
 * Qt event loop for a bounded time, and setting an environment variable for a scope.
 */
#include "support/test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace orvalis::test {

TempDir::TempDir() {
  std::random_device rd;
  // Up to 100 random names are tried; create_directory returns false when the name already exists,
  // so a clash just retries, and only 100 clashes in a row throw.
  for (int i = 0; i < 100; ++i) {
    auto p = std::filesystem::temp_directory_path() /
             ("orvalis-test-" + std::to_string(rd()) + std::to_string(rd()));
    if (std::filesystem::create_directory(p)) {
      path_ = p;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form keeps the destructor from throwing; if removal fails, the folder stays.
  std::filesystem::remove_all(path_, ec);
}

std::string read_file_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file_bytes(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + p.string());
  out << bytes;
}

std::string as_saved(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Example on Windows: "a\nb\r\n" becomes "a\r\nb\r\n"; the lone LF is converted and the
    // existing CR LF is copied unchanged.
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
      out += platform_line_end();
    else
      out += text[i];
  }
  return out;
}

std::string error_of(const std::function<void()>& f) {
  try {
    // Only std::exception and its subclasses are caught; anything else thrown propagates to the
    // caller.
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

}  // namespace orvalis::test

namespace orvalis::test {

void turn_event_loop_as_a_box(const std::function<bool()>& closed_when, int max_ms) {
  QElapsedTimer t;
  t.start();
  // With no closed_when, the loop always runs the full max_ms. Each pass handles events for at
  // most 5 ms, so the condition is checked at least that often.
  while (t.elapsed() < max_ms && !(closed_when && closed_when())) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
}

ScopedEnv::ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
  // before_ stays empty when the variable was unset, so the destructor unsets it again.
  if (const char* v = std::getenv(name_.c_str())) before_ = v;
  apply(value.empty() ? std::nullopt : std::optional<std::string>(value));
}

ScopedEnv::~ScopedEnv() { apply(before_); }

void ScopedEnv::apply(const std::optional<std::string>& value) {
  // Qt's calls: setenv/unsetenv on POSIX, the C runtime's own environment (which
  // getenv and tzset read) on Windows.
  if (value) {
    qputenv(name_.c_str(), QByteArray::fromStdString(*value));
  } else {
    qunsetenv(name_.c_str());
  }
  // tzset makes the C library read TZ again. This runs both when the value is set and when it is
  // restored.
  if (name_ == "TZ") ::tzset();
}

}  // namespace orvalis::test
