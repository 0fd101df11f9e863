// The keyboard break and the signals that play it (Ctrl-C, SIGTERM, SIGHUP):
// they only raise a flag, and the run acts on it at its next safe point.
// A signal the process was started with ignored (nohup, a background job)
// stays ignored.
#pragma once

#include <functional>

namespace support {

void installBreakHandlers();
void restoreBreakHandlers();
bool breakPending();
void requestBreak();  // what the signal handlers do; also for tests
void clearBreak();
// Whether the pending break ends a program that keeps running as it ends a
// run: the keyboard's (Ctrl-C typed on its terminal, which the terminal
// itself signals, SIGINT from no other process; Ctrl-C or Ctrl-Break in its
// console) or the terminal gone (SIGHUP while it has one). Not so a signal
// or an event that asks the process to end (SIGTERM, or SIGINT, from
// another process, with a terminal or without; on Windows the console's
// close, log-off and shut-down): the program then ends with 0.
bool breakEndsAsARun();

// For a program that keeps running (the watch): SIGHUP, when the process
// has no controlling terminal (a service), no longer plays a break but asks
// for a reload. With a terminal it stays a break: the terminal has gone.
// Called before installBreakHandlers. Windows has no such signal.
void hangUpRequestsReload();
// Asks a program that keeps running to read its settings again: what such
// a SIGHUP does, and on Windows the service control manager's word. It
// wakes a wait as a break does. Also for tests.
void requestReload();
// Whether a reload is asked for and not yet taken: a wait ends on it.
bool reloadPending();
// Whether a reload was asked for since the last call.
bool takeReloadRequest();

// A handle that becomes readable once a break is pending, so a wait for
// input can watch it beside the input and never sleep through a break
// (-1 before the handlers are installed).
int breakWakeHandle();

// Every other signal whose default action ends the process restores the
// terminal and removes temporary files (emergency_cleanup.h), then ends the
// process by that same signal.
void installFatalSignalCleanup();

// Runs `body` with every signal but the faults of an instruction blocked in
// this thread, so the threads it starts never take a break signal: the main
// thread alone sees one.
void withAsynchronousSignalsBlocked(const std::function<void()>& body);

}  // namespace support
