/*
 * Checks the fixed catalogue of five specialties and the signature built from a doctor profile.
 * The catalogue tests pin the key order, lookup by key, the label format, and the typography of
 * every title and societies text. The profile tests pin the default profile's JSON key order. The
 * signature tests trace each field through trimming and punctuation: a greeting line, the doctor's
 * name line, the title and societies lines when they are not blank, a full stop after the
 * societies, and a closing line. _preview_signature and build_signature on a profile must give the
 * same text for every case.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/profile/specialties.h"

using namespace orvalis;

TEST(Catalogue, FiveSpecialtiesInOfferOrder) {
  std::vector<std::string> keys;
  for (const auto& s : SPECIALTIES) keys.emplace_back(s.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"hanche_genou", "epaule", "main", "rachis", "pediatrique"}));
  // Lookup is by exact key: a partial key and the empty string both give nullptr.
  EXPECT_EQ(find_specialty("rachis"), &SPECIALTIES[3]);
  EXPECT_EQ(find_specialty("genou"), nullptr);
  EXPECT_EQ(find_specialty(""), nullptr);
}

TEST(Catalogue, LabelsAreEmojiTwoSpacesName) {
  const std::pair<std::string, std::string> expected[] = {
      {"🦵", "Hanche & Genou"},
      {"💪", "Épaule"},
      {"✋", "Main & Poignet"},
      {"🔩", "Rachis"},
      {"👶", "Orthopédie Pédiatrique"},
  };
  // Each label is its emoji, two spaces and the name, in catalogue order.
  for (std::size_t i = 0; i < SPECIALTIES.size(); ++i)
    EXPECT_EQ(SPECIALTIES[i].label, expected[i].first + "  " + expected[i].second);
}

TEST(Catalogue, TextsUsePlainApostrophesAndSpacedEmDashes) {
  const std::string em_dash = "\xE2\x80\x94";
  int dashed_titles = 0;
  // Each text is checked for forbidden typography. The only dash allowed is an em dash, which must
  // follow the exact prefix and be followed by a space.
  auto check = [&](std::string_view t) {
    const std::string s(t);
    EXPECT_EQ(s.find("\xE2\x80\x99"), std::string::npos) << s;  // typographic apostrophe
    EXPECT_EQ(s.find(" - "), std::string::npos) << s;
    EXPECT_EQ(s.find("\xE2\x80\x93"), std::string::npos) << s;  // en dash
    const auto d = s.find(em_dash);
    if (d != std::string::npos) {
      ++dashed_titles;
      EXPECT_EQ(s.substr(0, d), "Chirurgie Orthopédique ") << s;
      EXPECT_EQ(s.substr(d + em_dash.size(), 1), " ") << s;
    }
  };
  for (const auto& sp : SPECIALTIES) {
    for (auto t : sp.title_options) check(t);
    for (auto t : sp.societies_options) check(t);
    // The default title and the default societies are the first of their options.
    EXPECT_EQ(sp.title_default, sp.title_options[0]);
    EXPECT_EQ(sp.societies_default, sp.societies_options[0]);
  }
  // Four texts across all titles and societies carry the dash.
  EXPECT_EQ(dashed_titles, 4);
  EXPECT_EQ(SPECIALTIES[0].title_options[0], "Chirurgie de l'Arthrose du Genou et de la Hanche");
  EXPECT_EQ(SPECIALTIES[3].societies_options[2], "membre de la SOFCOT, du CFCRS et de l'AOSpine");
}

TEST(Catalogue, DefaultProfileKeysInOrderAndValues) {
  EXPECT_EQ(DEFAULT_PROFILE.dump(),
            R"({"specialty":"hanche_genou","doctor_name":"Dr ",)"
            R"("specialty_title":"Chirurgie de l'Arthrose du Genou et de la Hanche",)"
            R"("societies":"membre de la SOFCOT et de la SFHG"})");
  // Profiles built by the program keep the key order whatever the assignment order.
  EXPECT_EQ(make_profile("epaule", "Dr A", "T", "S").dump(),
            R"({"specialty":"epaule","doctor_name":"Dr A","specialty_title":"T","societies":"S"})");
}

TEST(Signature, DefaultProfileGivesFiveLines) {
  // Even a doctor name left blank after trimming gives its own line after the greeting.
  EXPECT_EQ(build_signature(DEFAULT_PROFILE),
            "Bien confraternellement\n"
            "Dr\n"
            "Chirurgie de l'Arthrose du Genou et de la Hanche\n"
            "membre de la SOFCOT et de la SFHG.\n"
            "Courrier remis au patient en main propre");
}

TEST(Signature, Table) {
  const std::string G = "Bien confraternellement\n";
  const std::string C = "\nCourrier remis au patient en main propre";
  struct Case {
    const char* what;
    std::string name, title, societies, expected;
  } cases[] = {
      {"empty name keeps an empty second line", "", "Chirurgie du Rachis", "membre du GEM",
       G + "" + "\nChirurgie du Rachis\nmembre du GEM." + C},
      {"empty title and societies give three lines", "Dr Voltis", "", "", G + "Dr Voltis" + C},
      {"all empty", "", "", "", G + C},
      {"blank fields count as empty", " \t", "  \n ", "   ", G + C},
      {"full stop already there", "Dr A", "T", "membre de la SOFCOT.", G + "Dr A\nT\nmembre de la SOFCOT." + C},
      {"full stop then spaces", "Dr A", "T", "membre de la SOFCOT.   ", G + "Dr A\nT\nmembre de la SOFCOT." + C},
      {"closing bracket", "Dr A", "T", "membre (SOFCOT)", G + "Dr A\nT\nmembre (SOFCOT)." + C},
      {"exclamation mark", "Dr A", "T", "membre!", G + "Dr A\nT\nmembre!." + C},
      {"ellipsis character", "Dr A", "T", "membre…", G + "Dr A\nT\nmembre…." + C},
      {"surrounding spaces trimmed", "  Dr A  ", "\tT \n", " S ", G + "Dr A\nT\nS." + C},
      {"no-break spaces trimmed", "\xC2\xA0" "Dr A\xC2\xA0", "T", "S", G + "Dr A\nT\nS." + C},
      {"inner line breaks stay", "Dr A\nDr B", "T1\nT2", "S1\nS2 ", G + "Dr A\nDr B\nT1\nT2\nS1\nS2." + C},
      {"title only", "Dr A", "T", "", G + "Dr A\nT" + C},
      {"societies only", "Dr A", "", "S", G + "Dr A\nS." + C},
  };
  // Blank title or societies lines are dropped, but the name line always stays, so an all-blank
  // profile gives the greeting, one empty line and the closing.
  for (const auto& c : cases) {
    // Only an existing full stop prevents one being added: a closing bracket, "!" or "…" still
    // gets ".". Trailing spaces and no-break spaces are trimmed first.
    EXPECT_EQ(_preview_signature(c.name, c.title, c.societies), c.expected) << c.what;
    EXPECT_EQ(build_signature(make_profile("main", c.name, c.title, c.societies)), c.expected) << c.what;
  }
}

TEST(Signature, MissingOrOddMembersReadAsEmpty) {
  const std::string three = "Bien confraternellement\n\nCourrier remis au patient en main propre";
  // A profile with no members, with null or a number in place of text, or that is not an object at
  // all, signs the same as an all-empty one.
  EXPECT_EQ(build_signature(DoctorProfile::object()), three);
  EXPECT_EQ(build_signature(DoctorProfile::parse(R"({"doctor_name":null,"societies":7})")), three);
  EXPECT_EQ(build_signature(DoctorProfile()), three);  // not even an object
  // "specialty" plays no part.
  EXPECT_EQ(build_signature(make_profile("epaule", "Dr A", "T", "S")),
            build_signature(make_profile("rachis", "Dr A", "T", "S")));
}
