/*
 * Builds and reads the practitioner profile JSON and composes the signature that closes a letter.
 * make_profile and _preview_signature fill an ordered object member by member. profile_text reads
 * one member back, tolerating absent or non-text values. build_signature trims three fields and
 * joins them with line feeds.
 */
#include "core/profile/specialties.h"

#include "core/base/text_util.h"

namespace orvalis {

// Every default is the first of its options.
static_assert([] {
  // This runs at compile time over the constexpr catalogue, so a default that drifts from its
  // first option stops the build.
  for (const auto& s : SPECIALTIES)
    if (s.title_default != s.title_options[0] || s.societies_default != s.societies_options[0])
      return false;
  return true;
}());

DoctorProfile make_profile(std::string_view specialty, std::string_view doctor_name,
                           std::string_view specialty_title, std::string_view societies) {
  DoctorProfile p = DoctorProfile::object();
  // The order of assignment sets the member order of the ordered_json.
  p["specialty"] = std::string(specialty);
  p["doctor_name"] = std::string(doctor_name);
  p["specialty_title"] = std::string(specialty_title);
  p["societies"] = std::string(societies);
  return p;
}

std::string profile_text(const DoctorProfile& profile, std::string_view key) {
  // A profile that is null, an array or a text yields an empty string instead of reaching find.
  if (!profile.is_object()) return {};
  const auto it = profile.find(key);
  if (it == profile.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

std::string build_signature(const DoctorProfile& profile) {
  const std::string name = strip_ws(profile_text(profile, "doctor_name"));
  const std::string title = strip_ws(profile_text(profile, "specialty_title"));
  std::string societies = strip_ws(profile_text(profile, "societies"));

  // The name is added even when empty, which leaves an empty line under the greeting.
  std::string out = "Bien confraternellement\n" + name;
  if (!title.empty()) out += "\n" + title;
  if (!societies.empty()) {
    // Trimming first keeps trailing spaces from hiding a stop. For example, "membre du GEM"
    // becomes "membre du GEM.", while a text already ending in "." is left unchanged.
    if (societies.back() != '.') societies += '.';
    out += "\n" + societies;
  }
  out += "\nCourrier remis au patient en main propre";
  return out;
}

std::string _preview_signature(std::string_view name, std::string_view title,
                               std::string_view societies) {
  DoctorProfile p = DoctorProfile::object();
  p["doctor_name"] = std::string(name);
  p["specialty_title"] = std::string(title);
  p["societies"] = std::string(societies);
  return build_signature(p);
}

}  // namespace orvalis
