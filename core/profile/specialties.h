#pragma once
// The practitioner profile record, the fixed catalogue of specialties, the default
// profile and the signature block that closes every letter.
#include <array>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace orvalis {

// The practitioner profile as exchanged with the service and cached in the
// settings file: a JSON object with the text members "specialty", "doctor_name",
// "specialty_title" and "societies", in that order in every profile the program
// builds. A profile read back from elsewhere may lack members.
using DoctorProfile = nlohmann::ordered_json;

// A profile holding exactly the four members, in order.
DoctorProfile make_profile(std::string_view specialty, std::string_view doctor_name,
                           std::string_view specialty_title, std::string_view societies);

// The text of one member; empty when the member is missing or not a text.
std::string profile_text(const DoctorProfile& profile, std::string_view key);

struct Specialty {
  std::string_view key;
  std::string_view label;  // emoji, two spaces, name
  std::string_view title_default;
  std::array<std::string_view, 3> title_options;
  std::string_view societies_default;
  std::array<std::string_view, 3> societies_options;
};

// The catalogue, in the order in which it is offered.
inline constexpr std::array<Specialty, 5> SPECIALTIES{{
    {"hanche_genou",
     "🦵  Hanche & Genou",
     "Chirurgie de l'Arthrose du Genou et de la Hanche",
     {"Chirurgie de l'Arthrose du Genou et de la Hanche",
      "Chirurgie Orthopédique — Hanche & Genou",
      "Chirurgie Prothétique du Genou et de la Hanche"},
     "membre de la SOFCOT et de la SFHG",
     {"membre de la SOFCOT et de la SFHG",
      "membre de la SOFCOT et de la SFA",
      "membre de la SOFCOT, de la SFHG et de la SFA"}},
    {"epaule",
     "💪  Épaule",
     "Chirurgie de l'Épaule",
     {"Chirurgie de l'Épaule",
      "Chirurgie de l'Épaule et du Coude",
      "Chirurgie Orthopédique — Épaule"},
     "membre de la SOFCOT et de la SoFEC",
     {"membre de la SOFCOT et de la SoFEC",
      "membre de la SOFCOT et de la SECEC",
      "membre de la SOFCOT, de la SoFEC et de la SECEC"}},
    {"main",
     "✋  Main & Poignet",
     "Chirurgie de la Main et du Poignet",
     {"Chirurgie de la Main et du Poignet",
      "Chirurgie de la Main",
      "Chirurgie Orthopédique — Main & Poignet"},
     "membre de la SOFCOT et du GEM",
     {"membre de la SOFCOT et du GEM",
      "membre de la SOFCOT, du GEM et de la FESUM",
      "membre du GEM"}},
    {"rachis",
     "🔩  Rachis",
     "Chirurgie du Rachis",
     {"Chirurgie du Rachis",
      "Chirurgie Orthopédique — Rachis",
      "Neurochirurgie et Chirurgie du Rachis"},
     "membre de la SOFCOT et du CFCRS",
     {"membre de la SOFCOT et du CFCRS",
      "membre de la SOFCOT et de la SFCR",
      "membre de la SOFCOT, du CFCRS et de l'AOSpine"}},
    {"pediatrique",
     "👶  Orthopédie Pédiatrique",
     "Chirurgie Orthopédique Pédiatrique",
     {"Chirurgie Orthopédique Pédiatrique",
      "Chirurgie Orthopédique de l'Enfant",
      "Chirurgie Pédiatrique Orthopédique"},
     "membre de la SOFCOT et de la SOFOP",
     {"membre de la SOFCOT et de la SOFOP",
      "membre de la SOFOP",
      "membre de la SOFCOT, de la SOFOP et de l'EPOS"}},
}};

// The entry of `key`, or nullptr for a key outside the catalogue.
constexpr const Specialty* find_specialty(std::string_view key) {
  for (const auto& s : SPECIALTIES)
    if (s.key == key) return &s;
  return nullptr;
}

namespace detail {
inline DoctorProfile make_default_profile() {
  const Specialty& s = SPECIALTIES[0];
  return make_profile(s.key, "Dr ", s.title_default, s.societies_default);
}
}  // namespace detail

// The profile used when none exists yet. Take a copy to change it.
inline const DoctorProfile DEFAULT_PROFILE = detail::make_default_profile();

// The signature block: "Bien confraternellement", the name (an empty line when
// there is none), the title and the societies (with a full stop) when not empty,
// and "Courrier remis au patient en main propre", joined by single line feeds.
// Each field is trimmed at both ends; line breaks inside a field stay.
std::string build_signature(const DoctorProfile& profile);

// build_signature of a profile holding just these three texts (live preview).
std::string _preview_signature(std::string_view name, std::string_view title,
                               std::string_view societies);

}  // namespace orvalis
