/*
 * Turns the arguments into one of three runs: listing the paths, mapping drive letters, or the key
 * dialogue. Parsing only collects the choices; their combinations are checked next, then the lock
 * is taken, the handlers are installed and a console is bound, in that order. The chosen run ends
 * the process itself, so a return from here means that no run took place.
 */
#include "redrivo_main.h"

#include <memory>
#include <string>
#include <vector>

#include "system/break_signals.h"
#include "change_paths.h"
#include "run/command_line.h"
#include "files/host_lock.h"
#include "system/process.h"
#include "run/run.h"
#include "scripted_run.h"
#include "terminal/stream_console.h"
#include "terminal/terminal_console.h"

namespace redrivo {
namespace {

constexpr const char* kUsage =
    "Usage: redrivo\n"
    "       redrivo --show\n"
    "       redrivo [-n | --dry-run] --map FROM=TO [--map FROM=TO]...\n"
    "       redrivo --help | --version\n"
    "\n"
    "Run in the host directory that holds MYSTIC.DAT. Shows each directory path of\n"
    "MYSTIC.DAT and of every LANGUAGE.DAT record; press a letter to make it the\n"
    "path's drive letter, or Enter to keep the path. Ctrl-C stops.\n"
    "\n"
    "      --show          list every stored path and the directory it leads to,\n"
    "                      \"(not there)\" after one that is missing; changes nothing\n"
    "      --map FROM=TO   no dialogue: a path on drive FROM (a letter, either case,\n"
    "                      or * for any drive) gets drive letter TO; other paths\n"
    "                      are kept. Repeatable; the first FROM that fits wins.\n"
    "                      Nothing is written unless LANGUAGE.DAT opens under the\n"
    "                      new data path. Prints each path before and after.\n"
    "  -n, --dry-run       with --map: everything but the writes\n"
    "  -h, --help          this text\n"
    "      --version       the name and version\n"
    "\n"
    "Exit status: 0; the error number after a run-time error report or a \"not\n"
    "found\" end; 1 without a terminal for the dialogue; 2 for a mistake in the\n"
    "arguments; 32 while another run works on this host; 255 after Ctrl-C.\n";

// The values are compared with option.index, so they must keep the order of the rows in kOptions.
enum Option { kShow, kMap, kDryRun };
constexpr support::OptionDefinition kOptions[] = {
    {"show", 0, false}, {"map", 0, true}, {"dry-run", 'n', false}};

}  // namespace

int redrivoMain(int argc, char** argv, support::FileSystem& fs) {
  support::makeStandardStreamsSafe();
  support::setProgramName("redrivo");
  const support::ProgramInfo info{"redrivo", kUsage, kBanner};
  bool show = false, dryRun = false;
  std::vector<DriveMap> maps;
  // An empty string accepts the option; other text is the problem to report.
  auto take = [&](const support::GivenOption& option) -> std::string {
    if (option.index == kShow) show = true;
    if (option.index == kDryRun) dryRun = true;
    if (option.index != kMap) return {};
    DriveMap map;
    std::string problem;
    if (!parseDriveMap(option.value, map, problem)) return problem;
    // C=D followed by C=E is refused, since with the first fit winning the second could never
    // apply.
    for (const DriveMap& earlier : maps)
      if (earlier.from == map.from) return "'--map' gives drive " + std::string(1, map.from) + " twice";
    maps.push_back(map);
    return {};
  };
  if (auto status = support::parseCommandLine(argc, argv, info, kOptions, take)) return *status;
  if (show && !maps.empty())
    return support::refuseArguments("'--show' and '--map' do not go together", info);
  // Without a map the run would go on to the dialogue, which is not told about dryRun and writes.
  if (dryRun && maps.empty())
    return support::refuseArguments("'--dry-run' goes with '--map'", info);
  // The argument is true only for runs that may write: the dialogue, and --map without --dry-run.
  if (auto status = support::lockHostDirectory(!show && !dryRun)) return *status;

  // Every way out gives the terminal back and removes a copy of MYSTIC.DAT
  // in the making, so all of it is in place before raw mode is entered.
  support::installBreakHandlers();
  support::installFatalSignalCleanup();
  if (show || !maps.empty()) {
    static support::StandardOutputConsole output;
    support::bindConsole(output);
    // showPaths must not return, or mapPaths would run next with no maps.
    if (show) showPaths(fs);
    mapPaths(fs, maps, dryRun);
  }

  std::string failure;
  // Static because changePaths never returns: exit() destroys static objects but not the locals of
  // functions still running.
  static std::unique_ptr<support::KeyConsole> console = support::openTerminalConsole(failure);
  if (!console) {
    support::reportProblem("no terminal to talk to (" + failure + "); run it from a terminal");
    return 1;
  }
  support::bindConsole(*console);
  changePaths(*console, fs);
}

}  // namespace redrivo
