// The settings file: any bytes as "config.json" must read as an object (empty when
// unusable) without a failure; writing one member back must keep every other
// member, hold the new one as given, and give a pure ASCII file that reads back to
// the same object. Input: file bytes, NUL, member name, NUL, member value (JSON
// text, or else taken as a raw text).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "core/base/paths.h"
#include "core/service/settings_store.h"
#include "fuzz_util.h"
#include "core/base/text_util.h"

using nlohmann::ordered_json;

namespace {
void check(bool ok) {
  if (!ok) std::abort();
}

// A number too large for a double (1e999) reads as infinity and is written as null:
// such a member does not come back unchanged, and none of the program's does.
bool has_infinity(const ordered_json& j) {
  if (j.is_number_float()) return !std::isfinite(j.get<double>());
  if (j.is_structured())
    for (const auto& e : j)
      if (has_infinity(e)) return true;
  return false;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  orvalis::fuzz::Fields in(data, size);
  const std::string file_bytes(in.next());
  const std::string key(in.next());
  const std::string value_text(in.rest());

  const auto path = orvalis::fuzz::scratch_dir() / "config.json";
  orvalis::fuzz::write_bytes(path, file_bytes);

  const ordered_json before = orvalis::read_settings(path);
  check(before.is_object());
  (void)orvalis::read_setting(path, "profile");
  (void)orvalis::read_setting(path, key);

  // Member names and values the program writes are valid UTF-8 (they come from
  // Qt texts or from parsed answers); others are written with replacement marks.
  ordered_json value = ordered_json::parse(value_text, nullptr, false);
  if (value.is_discarded()) value = value_text;
  const bool exact = orvalis::is_valid_utf8(key) && orvalis::is_valid_utf8(value_text);

  orvalis::write_setting(orvalis::system_file_io(), path, key, value);

  std::string written;
  {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    check(f != nullptr);
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) written.append(buf, n);
    std::fclose(f);
  }
  for (unsigned char c : written) check(c < 0x80);

  const ordered_json after = orvalis::read_settings(path);
  check(after.is_object());
  if (exact && !has_infinity(before) && !has_infinity(value)) {
    ordered_json expected = before;
    expected[key] = value;
    check(after == expected);
  }
  check(orvalis::settings_text(after, orvalis::text_line_end()) == written);
  return 0;
}
