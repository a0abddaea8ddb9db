// orvalis_standin: the local stand-in for the remote service, for development and
// demonstrations. It is not the real service; it answers in the same form.
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>

#include "testing/standin_service.h"

#ifndef _WIN32
#include <pthread.h>
#endif

namespace {

void usage(std::ostream& out) {
  out << "Usage : orvalis_standin [options]\n"
         "  --account EMAIL:MOT_DE_PASSE   compte accepté (répétable)\n"
         "  --accounts FICHIER             comptes, une ligne email:mot_de_passe chacun\n"
         "  --host ADRESSE                 adresse d'écoute (défaut 127.0.0.1)\n"
         "  --port PORT                    port d'écoute (défaut 8765, 0 : libre)\n"
         "  --delay-ms N[:CHEMIN]          attendre N ms avant chaque réponse, ou sur CHEMIN\n"
         "  --force-status CODE[:CHEMIN]   répondre CODE (401, 404, 500...) partout ou sur CHEMIN\n"
         "  --non-json[=CHEMIN]            répondre un corps qui n'est pas du JSON\n"
         "  --no-observation               réponses de /api/transcribe sans \"observation\"\n";
}

bool is_loopback(const std::string& host) {
  return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  orvalis::StandinService service;
  std::string host = "127.0.0.1";
  int port = 8765;
  // Counts --account and --accounts options, not the accounts they add; a single --accounts option
  // satisfies the check below whatever the file holds.
  int accounts = 0;
  try {
    for (int i = 1; i < argc; ++i) {
      const std::string arg = argv[i];
      // Moves i past the value, so the loop never reads it as an option; an option given last with
      // no value throws, which prints the usage and exits with 2.
      const auto next = [&]() -> std::string {
        if (i + 1 >= argc) throw std::runtime_error("Valeur manquante après " + arg);
        return argv[++i];
      };
      if (arg == "--account") {
        const std::string v = next();
        const auto colon = v.find(':');
        // Splits at the first colon only, so "a@b:x:y" gives password "x:y"; a leading colon
        // (empty email) is rejected.
        if (colon == std::string::npos || colon == 0)
          throw std::runtime_error("--account attend EMAIL:MOT_DE_PASSE");
        service.add_account(v.substr(0, colon), v.substr(colon + 1));
        ++accounts;
      } else if (arg == "--accounts") {
        service.load_accounts_file(next());
        ++accounts;
      } else if (arg == "--host") {
        host = next();
      } else if (arg == "--port") {
        // std::stoi throws on text that is not a number or is out of range; both derive from
        // std::exception, so the catch below reports them as usage errors.
        port = std::stoi(next());
      } else if (arg == "--delay-ms") {
        const std::string v = next();
        const auto colon = v.find(':');
        // "250:/api/login" gives 250 ms on that path; "250" has no colon, so the whole string is
        // the number and an empty path is passed.
        service.set_delay(std::chrono::milliseconds(std::stol(v.substr(0, colon))),
                          colon == std::string::npos ? "" : v.substr(colon + 1));
      } else if (arg == "--force-status") {
        const std::string v = next();
        const auto colon = v.find(':');
        service.set_forced_status(std::stoi(v.substr(0, colon)),
                                  colon == std::string::npos ? "" : v.substr(colon + 1));
      } else if (arg == "--non-json") {
        service.set_non_json(true);
      } else if (arg.rfind("--non-json=", 0) == 0) {
        // 11 is the length of "--non-json=", so the rest is the path; the exact "--non-json" is
        // matched one branch earlier.
        service.set_non_json(true, arg.substr(11));
      } else if (arg == "--no-observation") {
        service.set_omit_observation(true);
      } else if (arg == "--help" || arg == "-h") {
        usage(std::cout);
        return 0;
      } else {
        throw std::runtime_error("Option inconnue : " + arg);
      }
    }
    if (accounts == 0) throw std::runtime_error("Aucun compte : donnez --account ou --accounts.");
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    usage(std::cerr);
    return 2;
  }

#ifndef _WIN32
  // Wait for Ctrl-C or a termination request; block the signals before any thread starts.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // SIGUSR1 stops listening (the service is unreachable), SIGUSR2 listens again on
  // the same port; accounts, sessions and profiles are kept meanwhile. SIGHUP holds
  // the letters ("/api/transcribe" answers only once released), the next SIGHUP
  // releases them.
  sigaddset(&signals, SIGUSR1);
  sigaddset(&signals, SIGUSR2);
  sigaddset(&signals, SIGHUP);
  // Threads created later inherit this mask, so these signals stay pending until sigwait below
  // collects them instead of running their default actions.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
#endif

  try {
    service.start(host, port);
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  if (!is_loopback(host))
    std::cerr << "Attention : le service écoute hors de cet ordinateur, en clair (http).\n";
  std::cout << "Service de substitution Orvalis (développement, pas le service réel) à l'écoute sur "
            << service.base_url() << std::endl;
  std::cout << "Lancez le programme avec ORVALIS_SERVER_URL=" << service.base_url() << std::endl;

#ifndef _WIN32
  // Saved before any SIGUSR1, so SIGUSR2 can listen again on the same port even when "--port 0"
  // let the system choose it.
  const int listening_port = service.port();
  bool letters_held = false;
  for (;;) {
    int received = 0;
    sigwait(&signals, &received);
    if (received == SIGUSR1) {
      service.stop();
      std::cout << "Service coupé (SIGUSR1) : plus aucune connexion acceptée." << std::endl;
    } else if (received == SIGHUP) {
      letters_held = !letters_held;
      // One hour (3,600,000 ms) on "/api/transcribe" stands for holding; the next SIGHUP sets it
      // back to zero.
      service.set_delay(letters_held ? std::chrono::milliseconds(std::chrono::hours(1)) : std::chrono::milliseconds(0),
                        "/api/transcribe");
      std::cout << (letters_held ? "Lettres retenues (SIGHUP)." : "Lettres relâchées (SIGHUP).") << std::endl;
    } else if (received == SIGUSR2) {
      try {
        // A port of 0 is treated as not listening; a SIGUSR2 while already listening only reprints
        // the address, and a failed restart ends the program with 1.
        if (service.port() == 0) service.start(host, listening_port);
        std::cout << "Service rétabli (SIGUSR2) sur " << service.base_url() << std::endl;
      } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
      }
    } else {
      // Only SIGINT and SIGTERM are left in the set, so either one leaves the loop.
      break;
    }
  }
#else
  // Without POSIX signal handling, one line on standard input stops the service.
  std::cout << "Entrée pour arrêter." << std::endl;
  std::string line;
  std::getline(std::cin, line);
#endif
  service.stop();
  return 0;
}
