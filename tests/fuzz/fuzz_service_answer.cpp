// Any bytes as the body of a service answer, read the way the program reads them:
// parsed as JSON (an unreadable or too deeply nested body is refused before
// anything else), then taken
// both as a practitioner profile (fields, signature block) and as a generation
// answer (observation, type, tokens, and the texts shown for it). Refusals are
// std::runtime_error; any other outcome is a finding.
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "core/service/orvalis_client.h"
#include "fuzz_util.h"
#include "core/profile/specialties.h"
#include "core/letters/generation.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  nlohmann::ordered_json answer;
  try {
    answer = orvalis::parse_service_answer(body);
  } catch (const std::runtime_error&) {
    return 0;  // not JSON, or nested deeper than any answer of the service
  }
  if (!answer.is_object()) return 0;

  // As a profile.
  for (const char* key : {"specialty", "doctor_name", "specialty_title", "societies"})
    (void)orvalis::profile_text(answer, key);
  (void)orvalis::build_signature(answer);
  (void)orvalis::find_specialty(orvalis::profile_text(answer, "specialty"));

  // As a generation answer.
  try {
    const orvalis::Observation obs = orvalis::read_generation_result(answer);
    (void)orvalis::make_generation_display(obs, orvalis::fuzz::scratch_dir());
  } catch (const std::runtime_error&) {
  }
  return 0;
}
