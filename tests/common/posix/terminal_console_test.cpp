// The raw terminal across suspends: its Ctrl-Z handler is put back exactly as
// it was installed (handler, flags, mask), so every suspend after the first
// is handled as the first. signal() would put back another form: one-shot,
// with a second Ctrl-Z not held back, under strict POSIX; restarting calls
// elsewhere.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <string>

#include "fixtures.h"
#include "pty_session.h"
#include "system/break_signals.h"
#include "terminal/terminal_console.h"

namespace testing_support {
namespace {

bool sameDisposition(const struct sigaction& a, const struct sigaction& b) {
  if (a.sa_handler != b.sa_handler || a.sa_flags != b.sa_flags) return false;
  for (int number = 1; number < NSIG; ++number)
    if (sigismember(&a.sa_mask, number) != sigismember(&b.sa_mask, number)) return false;
  return true;
}

TEST(TerminalConsoleSuspend, EachSuspendPutsTheHandlerBackAsInstalled) {
  TempDir dir;
  // The session's own process group has no shell to bring it back, so the
  // system lets each stop pass and the handler runs on to its end.
  PtySession session(
      [] {
        support::installBreakHandlers();
        std::string failure;
        std::unique_ptr<support::KeyConsole> console = support::openTerminalConsole(failure);
        if (!console) return 2;
        struct sigaction installed {};
        sigaction(SIGTSTP, nullptr, &installed);
        int status = 0;
        for (int suspend = 1; suspend <= 2; ++suspend) {
          raise(SIGTSTP);
          struct sigaction now {};
          sigaction(SIGTSTP, nullptr, &now);
          if (!sameDisposition(installed, now)) {
            char line[100];
            std::snprintf(line, sizeof line, "after suspend %d: flags %#lx, installed %#lx\r\n",
                          suspend, static_cast<unsigned long>(now.sa_flags),
                          static_cast<unsigned long>(installed.sa_flags));
            console->write(line);
            status = 1;
          }
        }
        console->shutDown();
        return status;
      },
      dir.path());
  EXPECT_EQ(session.finish(), 0) << session.screen();
  EXPECT_TRUE(session.terminalRestored());
}

}  // namespace
}  // namespace testing_support
