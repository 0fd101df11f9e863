// The Windows side of break_signals.h: an event set with the break flag, so
// a wait for console input can wait on both.
#pragma once

#include <windows.h>

namespace support {

// Manual-reset; nullptr before the break handlers are installed.
HANDLE breakWakeEvent();

// From now on a user's log-off is no break: a service outlives the
// sessions of those who log on and off.
void ignoreLogOff();

}  // namespace support
