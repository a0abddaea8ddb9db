#include "app/command_line.h"

namespace orvalis {

// A program started from a terminal writes to it already.
void attach_console_output() {}

}  // namespace orvalis
