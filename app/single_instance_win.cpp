#include "app/single_instance.h"

#include <windows.h>

namespace orvalis {

// Qt's activation is enough: the running program was allowed to take the
// foreground by the start that asked it (allow_to_take_foreground).
void activate_as_requested_by_the_user(QWidget&) {}

void allow_to_take_foreground(qint64 pid) { AllowSetForegroundWindow(static_cast<DWORD>(pid)); }

}  // namespace orvalis
