#include "redrivo_main.h"

#include <memory>
#include <string>

#include "break_signals.h"
#include "change_paths.h"
#include "command_line.h"
#include "process.h"
#include "run.h"
#include "terminal_console.h"

namespace redrivo {
namespace {

constexpr const char* kUsage =
    "Usage: redrivo [--help | --version]\n"
    "\n"
    "Run in the host directory that holds MYSTIC.DAT. Shows each directory path of\n"
    "MYSTIC.DAT and of every LANGUAGE.DAT record; press a letter to make it the\n"
    "path's drive letter, or Enter to keep the path. Ctrl-C stops.\n"
    "\n"
    "A stored drive X: is the directory in the environment variable DOS_DRIVE_X\n"
    "when it is set (otherwise / here, or the drive itself on Windows).\n"
    "See redrivo(1).\n";

}  // namespace

int redrivoMain(int argc, char** argv, support::FileSystem& fs) {
  support::makeStandardStreamsSafe();
  support::setProgramName("redrivo");
  const support::ProgramInfo info{"redrivo", kUsage};
  if (auto status = support::handleCommandLine(argc, argv, info)) return *status;

  // Every way out gives the terminal back, so all of it is in place before
  // raw mode is entered.
  support::installBreakHandlers();
  support::installFatalSignalCleanup();
  std::string failure;
  static std::unique_ptr<support::KeyConsole> console = support::openTerminalConsole(failure);
  if (!console) {
    support::reportProblem("no terminal to talk to (" + failure + "); run it from a terminal");
    return 1;
  }
  support::bindConsole(*console);
  changePaths(*console, fs);
}

}  // namespace redrivo
