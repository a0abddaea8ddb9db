#include "app/command_line.h"

#include <io.h>
#include <windows.h>

#include <cstdint>
#include <cstdlib>

namespace orvalis {
namespace {

UINT g_console_code_page = 0;

// The console's own code page again once the answer is written: the console
// belongs to the program that started this one.
void restore_code_page() {
  if (g_console_code_page) SetConsoleOutputCP(g_console_code_page);
}

// Whether `stream` leads somewhere: a windowed program started without handles
// (from a console, or from the desktop) has none behind stdout and stderr.
bool leads_somewhere(std::FILE* stream) {
  const int fd = _fileno(stream);
  if (fd < 0) return false;
  const std::intptr_t handle = _get_osfhandle(fd);
  return handle != -1 && handle != -2;
}

}  // namespace

void attach_console_output() {
  const bool out = leads_somewhere(stdout);
  const bool err = leads_somewhere(stderr);
  if (out && err) return;  // both sent to a file or a pipe: written there as they are
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;  // started from the desktop: nobody reads
  if (!out && !std::freopen("CONOUT$", "w", stdout)) return;
  if (!err && !std::freopen("CONOUT$", "w", stderr)) return;
  // The texts are UTF-8 (French accents); the console shows them so for as long as
  // this program writes.
  g_console_code_page = GetConsoleOutputCP();
  if (g_console_code_page != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) std::atexit(restore_code_page);
}

}  // namespace orvalis
