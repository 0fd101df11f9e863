/*
 * Keeps one flag that the signal handler and requestBreak raise and only clearBreak lowers, so a
 * pending break outlives restoreBreakHandlers. Installing saves the earlier signal actions and
 * restoring puts them back; a repeated call of either does nothing.
 */
#include "break_signals.h"

#include <signal.h>

namespace support {
namespace {

// This type is one a signal handler may write.
volatile sig_atomic_t pending = 0;
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction previous[3];
bool installed = false;

void onBreakSignal(int) { pending = 1; }

}  // namespace

void installBreakHandlers() {
  if (installed) return;
  struct sigaction action {};
  action.sa_handler = onBreakSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocking key read must return to see the flag
  for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &action, &previous[i]);
  installed = true;
}

void restoreBreakHandlers() {
  if (!installed) return;
  for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &previous[i], nullptr);
  installed = false;
}

bool breakPending() { return pending != 0; }
void requestBreak() { pending = 1; }
void clearBreak() { pending = 0; }

}  // namespace support
