#pragma once
// TEMPORARY stand-in for the generation step's types; removed when they land.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
namespace orvalis {
inline constexpr std::size_t MIN_TRANSCRIPT_CHARS = 30;
inline constexpr const char* PROVIDER_LABEL = "Serveur Orvalis (Haiku+Sonnet)";
struct Observation {
  std::string observation;
  std::string consult_type;
  std::int64_t tokens_used = 0;
};
inline Observation call_llm_observation(const std::string&) {
  throw std::runtime_error("Service indisponible.");
}
}  // namespace orvalis
