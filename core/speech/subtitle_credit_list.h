#pragma once
// The subtitle credits Whisper models write in French over noise or near-silence:
// lines learnt from the end credits of subtitled videos, never dictated in a
// consultation. Each entry says where it was reported. Add new ones here; the
// matching (subtitle_credits.h) folds case, accents and punctuation itself, so
// write them as they were reported.
//
// Threads: constant data, any thread.

namespace orvalis {

struct SubtitleCredit {
  const char* phrase;
  // Also a credit when up to CREDIT_NAME_WORDS more words follow (a person's or a
  // studio's name): "Sous-titres réalisés par Jean Dupont".
  bool followed_by_name;
  const char* reported_at;
};

inline constexpr int CREDIT_NAME_WORDS = 3;

inline constexpr const char* AMARA_WHISPER_CPP = "https://github.com/ggml-org/whisper.cpp/issues/2660";
inline constexpr const char* AMARA_FASTER_WHISPER = "https://github.com/SYSTRAN/faster-whisper/issues/41";
inline constexpr const char* OPENAI_HALLUCINATIONS = "https://github.com/openai/whisper/discussions/928";
inline constexpr const char* SEEN_IN_FILTERS =
    "French Whisper output on noise; in several public hallucination filters, no tracker thread found";

inline constexpr SubtitleCredit SUBTITLE_CREDITS[] = {
    // Amara.org community subtitles.
    {"Sous-titres réalisés par la communauté d'Amara.org", false, AMARA_WHISPER_CPP},
    {"Sous-titres réalisés para la communauté d'Amara.org", false, AMARA_FASTER_WHISPER},
    {"Sous-titres réalisés pour la communauté d'Amara.org", false, OPENAI_HALLUCINATIONS},
    {"Sous-titres réalisés par la communauté de l'Amara.org", false, OPENAI_HALLUCINATIONS},
    {"Sous-titres réalisés par les SousTitres d'Amara.org", false, OPENAI_HALLUCINATIONS},
    {"Sous-titres faits par la communauté d'Amara.org", false, OPENAI_HALLUCINATIONS},
    {"Sous-titres fait par Sous-titres par Amara.org", false, OPENAI_HALLUCINATIONS},
    {"Sous-titres par la communauté d'Amara.org", false, OPENAI_HALLUCINATIONS},
    {"Sous-titres par Amara.org", false, OPENAI_HALLUCINATIONS},
    {"Sous-titres par l'Amara.org", false, OPENAI_HALLUCINATIONS},
    {"Cliquez-vous sur les sous-titres et abonnez-vous à la chaîne d'Amara.org", false,
     OPENAI_HALLUCINATIONS},
    // Credits of a person or a studio.
    {"Sous-titres réalisés par", true, SEEN_IN_FILTERS},
    {"Sous-titrage", true, SEEN_IN_FILTERS},
    {"Sous-titrage ST' 501", false, OPENAI_HALLUCINATIONS},
    {"Sous-titrage Société Radio-Canada", false, SEEN_IN_FILTERS},
    // The end of a video.
    {"Merci d'avoir regardé cette vidéo", false, OPENAI_HALLUCINATIONS},
    {"Merci d'avoir regardé la vidéo", false, OPENAI_HALLUCINATIONS},
    {"J'espère que vous avez apprécié la vidéo", false, OPENAI_HALLUCINATIONS},
    {"Je vous remercie de vous abonner", false, OPENAI_HALLUCINATIONS},
    {"Abonnez-vous", false, SEEN_IN_FILTERS},
    {"Abonnez-vous à la chaîne", false, SEEN_IN_FILTERS},
    {"N'oubliez pas de vous abonner", false, SEEN_IN_FILTERS},
};

}  // namespace orvalis
