/*
 * Decides from the arguments after the program's name whether the program runs, prints its
 * version, prints help or refuses, and answer_command_line turns that decision into text on the
 * given streams and an exit status. read_command_line walks the arguments in order, passing over
 * the options QApplication reads itself by looking them up in QT_OPTIONS through qt_option. The
 * before_printing hook runs only when something is about to be written, and always before that
 * write.
 */
#include "app/command_line.h"

#include <whisper.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "core/base/paths.h"
#include "core/base/file_writer.h"  // path_utf8

#ifndef ORVALIS_VERSION
#error "ORVALIS_VERSION comes from the project's version (CMakeLists.txt)"
#endif

namespace orvalis {
namespace {

// One Qt option's name without its dashes, and whether the following argument is its value.
struct QtOption {
  std::string_view name;
  bool takes_value;
};

// The options QApplication reads itself (X11 and the common ones), with one dash as
// Qt writes them or two as it accepts them too. A session manager restarts programs
// with `-session ID`; the others come from a developer or a support call.
constexpr std::array<QtOption, 17> QT_OPTIONS{{
    {"platform", true},     {"platformpluginpath", true}, {"platformtheme", true},
    {"plugin", true},       {"qwindowgeometry", true},    {"qwindowicon", true},
    {"qwindowtitle", true}, {"session", true},            {"style", true},
    {"stylesheet", true},   {"display", true},            {"geometry", true},
    {"reverse", false},     {"widgetcount", false},       {"nograb", false},
    {"dograb", false},      {"sync", false},
}};

// Strips two leading dashes, else one, then looks the rest up in the table. An argument without a
// dash gives null, and so does one with three dashes: "---session" leaves "-session", which
// matches no name.
const QtOption* qt_option(std::string_view arg) {
  if (arg.starts_with("--")) arg.remove_prefix(2);
  else if (arg.starts_with("-")) arg.remove_prefix(1);
  else return nullptr;
  const auto it = std::find_if(QT_OPTIONS.begin(), QT_OPTIONS.end(),
                               [arg](const QtOption& o) { return o.name == arg; });
  return it == QT_OPTIONS.end() ? nullptr : &*it;
}

}  // namespace

// The first argument that is not a Qt option decides. For "-style fusion --help", "fusion" is
// taken as the style's value and "--help" gives help. A plain word is refused, and so is a
// value-taking option with nothing after it. An empty list gives run.
CommandLine read_command_line(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--version" || a == "-v") return {CommandAction::version, {}};
    if (a == "--help" || a == "-h") return {CommandAction::help, {}};
    const QtOption* qt = qt_option(a);
    if (!qt) return {CommandAction::refuse, a};
    if (qt->takes_value) {
      if (i + 1 == args.size()) return {CommandAction::refuse, a};
      ++i;
    }
  }
  return {};
}

std::string version_text() {
  return std::string("Orvalis ") + ORVALIS_VERSION + "\nwhisper.cpp " + whisper_version() + "\n";
}

std::string help_text() {
  return "Utilisation : orvalis [OPTION]\n"
         "Orvalis, assistant de dictée médicale : enregistre la consultation, en affiche la\n"
         "transcription en direct (reconnaissance vocale sur cet ordinateur) et prépare le\n"
         "courrier de consultation avec le service du cabinet.\n"
         "\n"
         "Sans option, ouvre la fenêtre du programme.\n"
         "  -h, --help     affiche cette aide et quitte\n"
         "  -v, --version  affiche la version d'Orvalis et du moteur de reconnaissance, et quitte\n"
         "\n"
         "Les enregistrements, transcriptions et courriers sont rangés dans " +
         path_utf8(BASE_DIR()) +
         "\n"
         "(dossier réservé à l'utilisateur). Les modèles de reconnaissance vocale sont\n"
         "proposés au téléchargement par le programme lui-même au premier lancement.\n";
}

std::string refusal_text(const std::string& refused) {
  // Anything starting with a dash counts as an unknown option: "-x" gives "option non reconnue",
  // while "notes.wav" gives "argument inattendu".
  const bool option = refused.starts_with('-');
  return std::string("orvalis : ") + (option ? "option non reconnue" : "argument inattendu") + " « " + refused +
         " ».\nSaisissez « orvalis --help » pour la liste des options.\n";
}

std::optional<int> answer_command_line(int argc, const char* const* argv, std::FILE* out, std::FILE* err,
                                       const std::function<void()>& before_printing) {
  // Skips argv[0] when it exists; with argc 0 both ends are argv, so the list is empty and the
  // program runs.
  const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
  const CommandLine line = read_command_line(args);
  if (line.action != CommandAction::run && before_printing) before_printing();
  switch (line.action) {
    case CommandAction::run:
      return std::nullopt;
    case CommandAction::version:
      std::fputs(version_text().c_str(), out);
      return 0;
    case CommandAction::help:
      std::fputs(help_text().c_str(), out);
      return 0;
    case CommandAction::refuse:
      std::fputs(refusal_text(line.refused).c_str(), err);
      return USAGE_ERROR_STATUS;
  }
  return std::nullopt;
}

}  // namespace orvalis
