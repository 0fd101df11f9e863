#include "system/break_signals.h"

#include <windows.h>

#include <atomic>

#include "break_event.h"
#include "system/emergency_cleanup.h"

namespace support {
namespace {

std::atomic<bool> pending{false};
std::atomic<bool> reloadAsked{false};
std::atomic<bool> fromKeyboard{false};  // the pending break is Ctrl-C or Ctrl-Break
std::atomic<HANDLE> wakeEvent{nullptr};
std::atomic<bool> logOffIgnored{false};
bool installed = false;

// Runs on a thread of its own. Ctrl-C, Ctrl-Break and the window's close,
// log-off and shut-down all play a Ctrl-Break: the run ends at its next safe
// point. For the last three the system ends the process once the handler
// returns, so it waits a while for the run to end first.
BOOL WINAPI onConsoleEvent(DWORD event) {
  if (event == CTRL_LOGOFF_EVENT && logOffIgnored) return TRUE;
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) fromKeyboard = true;
  requestBreak();
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
    Sleep(4000);
  return TRUE;
}

LONG WINAPI onCrash(EXCEPTION_POINTERS*) {
  runEmergencyCleanup();
  return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

// A process started with Ctrl-C ignored (a new process group) keeps it
// ignored: the handler is added, the ignore flag is left as it was.
void installBreakHandlers() {
  if (installed) return;
  if (wakeEvent.load() == nullptr)
    wakeEvent = CreateEventW(nullptr, TRUE, pending.load() || reloadAsked.load(), nullptr);
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
  installed = true;
}

void restoreBreakHandlers() {
  if (!installed) return;
  SetConsoleCtrlHandler(onConsoleEvent, FALSE);
  installed = false;
}

bool breakPending() { return pending.load(); }

void requestBreak() {
  pending = true;
  if (HANDLE event = wakeEvent.load()) SetEvent(event);
}

void ignoreLogOff() { logOffIgnored = true; }

void hangUpRequestsReload() {}

void requestReload() {
  reloadAsked = true;
  if (HANDLE event = wakeEvent.load()) SetEvent(event);
}

bool reloadPending() { return reloadAsked.load(); }

bool takeReloadRequest() {
  if (!reloadAsked.exchange(false)) return false;
  // The wake meant the reload. Reset before looking again, so a break or a
  // reload asked for meanwhile keeps the event set.
  if (HANDLE event = wakeEvent.load()) {
    ResetEvent(event);
    if (pending.load() || reloadAsked.load()) SetEvent(event);
  }
  return true;
}

bool breakEndsAsARun() { return pending.load() && fromKeyboard.load(); }

void clearBreak() {
  pending = false;
  fromKeyboard = false;
  if (HANDLE event = wakeEvent.load()) {
    ResetEvent(event);
    if (reloadAsked.load()) SetEvent(event);
  }
}

// No descriptor on Windows: the console waits on breakWakeEvent().
int breakWakeHandle() { return -1; }

HANDLE breakWakeEvent() { return wakeEvent.load(); }

// No signals here: a crash runs the same clean-up before Windows ends the
// process.
void installFatalSignalCleanup() { SetUnhandledExceptionFilter(onCrash); }

// A console break comes on a thread of its own here, whatever the others do.
void withAsynchronousSignalsBlocked(const std::function<void()>& body) { body(); }

}  // namespace support
