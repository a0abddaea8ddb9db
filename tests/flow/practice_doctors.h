#pragma once
// Two doctors sharing one PC, on the stand-in service: their accounts, profiles and
// dictations, a letter of the first left pending by an earlier run, and what the
// service received from each session. Test thread only.
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "core/base/file_names.h"
#include "core/base/file_writer.h"
#include "core/base/paths.h"
#include "core/letters/pending_letters.h"
#include "core/profile/specialties.h"
#include "core/service/orvalis_client.h"
#include "flow/flow_fixture.h"
#include "support/test_support.h"
#include "testing/memory_credential_store.h"
#include "testing/standin_service.h"

namespace orvalis::test {

// Doctor A signs in with EMAIL and PASSWORD (flow_fixture.h), doctor B with these.
inline const std::string EMAIL_B = "dr.morel@example.fr";
inline const std::string PASSWORD_B = "autre mot de passe";
inline const std::string NAME_A = "Dr Claire Valdrec";
inline const std::string NAME_B = "Dr Paul Morel";
inline const std::string TRANSCRIPT_A =
    "Patiente de la docteure Valdrec revue pour une gonalgie droite, Lachman négatif, pas "
    "d'épanchement.";
inline const std::string TRANSCRIPT_B =
    "Patient du docteur Morel : entorse de cheville gauche, appui possible, pas de fracture.";

// Both accounts on the service, each with its profile stored there.
inline void add_the_two_doctors(StandinService& service) {
  service.add_account(EMAIL, PASSWORD);
  service.add_account(EMAIL_B, PASSWORD_B);
  for (const auto& [email, password, name] :
       {std::tuple{EMAIL, PASSWORD, NAME_A}, std::tuple{EMAIL_B, PASSWORD_B, NAME_B}}) {
    TempDir other;
    OrvalisClient c(other.path() / "config.json", std::make_shared<MemoryCredentialStore>(),
                    service.base_url());
    c.login(email, password);
    c.save_profile(make_profile("genou", name, "Chirurgie du genou", ""));
  }
}

// A consultation of `email`'s whose letter waits from an earlier run.
inline std::filesystem::path pending_consultation(const Storage& storage, const std::string& name,
                                                  const std::string& email,
                                                  const std::string& transcript) {
  const std::filesystem::path f = storage.data() / "consultations" / name;
  std::filesystem::create_directories(f);
  write_file_bytes(f / RAW_TRANSCRIPT_FILE, transcript);
  write_pending_marker(system_file_io(), f, "hors_connexion", account_id_for_email(email),
                       std::time(nullptr));
  return f;
}

// The dictations the service received, with the session each carried.
inline std::vector<StandinRequest> transcribe_requests(const StandinService& service) {
  std::vector<StandinRequest> out;
  for (const auto& r : service.requests())
    if (r.path == "/api/transcribe") out.push_back(r);
  return out;
}

}  // namespace orvalis::test
