#pragma once
// A demonstration installs a Whisper model with random weights beside a marker file
// (scripts/run.sh). The program then says plainly that the live text means nothing.
#include <filesystem>
#include <system_error>

#include "core/speech/recogniser.h"

namespace orvalis {

inline constexpr const char* DEMO_MODEL_MARKER = "MODELE_DEMO_ALEATOIRE.txt";
inline constexpr const char* DEMO_MODEL_NOTICE =
    "⚠  Modèle Whisper de démonstration (poids aléatoires) : chaque étape fonctionne, mais le "
    "texte transcrit n'a aucun sens. Installez le vrai modèle pour un usage réel.";

// True when the models folder holds the random demonstration model.
inline bool demo_model_in_use(const std::filesystem::path& folder) {
  std::error_code ec;
  return std::filesystem::is_regular_file(folder / DEMO_MODEL_MARKER, ec) &&
         std::filesystem::is_regular_file(folder / WHISPER_MODEL_FILE, ec);
}

}  // namespace orvalis
