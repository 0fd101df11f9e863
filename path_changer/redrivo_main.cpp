#include "redrivo_main.h"

#include <cstdio>
#include <cstring>

#include "break_signals.h"
#include "change_paths.h"
#include "command_line.h"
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
    "A stored drive X: is the directory in the environment variable DOS_DRIVE_X,\n"
    "or / when it is not set. See redrivo(1).\n";

}  // namespace

int redrivoMain(int argc, char** argv, support::FileSystem& fs) {
  const support::ProgramInfo info{"redrivo", kBanner, kUsage};
  if (auto status = support::handleCommandLine(argc, argv, info)) return *status;

  static support::TerminalConsole console;
  if (int error = console.open()) {
    std::fprintf(stderr,
                 "redrivo: no terminal to talk to (/dev/tty: %s); run it from a terminal\n",
                 std::strerror(error));
    return 1;
  }
  support::bindConsole(console);
  support::installBreakHandlers();
  changePaths(console, fs);
}

}  // namespace redrivo
