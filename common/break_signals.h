// The keyboard break and the signals that play it: SIGINT (Ctrl-C), SIGTERM
// and SIGHUP only raise a flag; the run acts on it at its next safe point.
#pragma once

namespace support {

void installBreakHandlers();
void restoreBreakHandlers();
bool breakPending();
void requestBreak();  // what the signal handlers do; also for tests
void clearBreak();

}  // namespace support
