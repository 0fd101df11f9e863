#include "stampwel_main.h"

#include "break_signals.h"
#include "clock.h"
#include "command_line.h"
#include "process.h"
#include "refresh_dates.h"
#include "run.h"
#include "stream_console.h"

namespace stampwel {
namespace {

constexpr const char* kUsage =
    "Usage: stampwel [--jobs N] | --help | --version\n"
    "\n"
    "Run in the host directory that holds FBASES.DAT and the listing files.\n"
    "Sets the stored date and time of every entry of every base's listing to the\n"
    "last-write time of the file on disk, writing one line per base.\n"
    "\n"
    "A stored drive X: is the directory in the environment variable DOS_DRIVE_X\n"
    "when it is set (otherwise / here, or the drive itself on Windows).\n"
    "\n"
    "  --jobs N   use N threads in all, 1 to 256: N - 1 look files up ahead of the\n"
    "             one that writes (the default: one per processor, at most 9);\n"
    "             --jobs 1 does everything on one thread. The result is the same.\n"
    "\n"
    "See stampwel(1).\n";

}  // namespace

int stampwelMain(int argc, char** argv, support::FileSystem& fs) {
  support::makeStandardStreamsSafe();
  support::setProgramName("stampwel");
  const support::ProgramInfo info{"stampwel", kUsage};
  support::RunOptions options;
  if (auto status = support::handleCommandLine(argc, argv, info, &options)) return *status;
  // Dates written in the wrong zone would look right and be hours off.
  if (std::string problem; !support::loadTimeZone(problem)) {
    support::reportProblem(problem + "; nothing was changed");
    return 2;
  }
  static support::StandardOutputConsole console;
  support::bindConsole(console);
  support::installBreakHandlers();
  refreshDates(fs, options.jobs != 0 ? options.jobs : defaultJobs());
}

}  // namespace stampwel
