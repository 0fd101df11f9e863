#include "stampwel_main.h"

#include <charconv>
#include <string>

#include "system/break_signals.h"
#include "system/clock.h"
#include "run/command_line.h"
#include "files/host_lock.h"
#include "list_dates.h"
#include "system/process.h"
#include "refresh_dates.h"
#include "run/run.h"
#include "terminal/stream_console.h"
#include "watch_run.h"

namespace stampwel {
namespace {

constexpr const char* kUsage =
    "Usage: stampwel [-nqv] [-j N] [--dry-run] [--quiet] [--verbose] [--jobs N]\n"
    "       stampwel --watch [-nqv] [--poll-interval SECONDS]\n"
    "       stampwel --list [-q]\n"
    "       stampwel --help | --version\n"
    "\n"
    "Run in the host directory that holds FBASES.DAT and the listing files.\n"
    "Sets the stored date and time of every entry of every base's listing to the\n"
    "last-write time of the file on disk, writing one line per base. A base whose\n"
    "files directory is not there, or some of whose files are not found, is\n"
    "noted on the standard error; a failure names its file there.\n"
    "\n"
    "  -n, --dry-run  change nothing: everything else as in a run, the files\n"
    "                 opened for reading only\n"
    "  -q, --quiet    no notes on the standard error (failures still are named)\n"
    "  -v, --verbose  after each base's line, a line per entry whose date changes\n"
    "                 or whose file is not found; at the end, a summary\n"
    "  -j, --jobs N   use N threads in all, 1 to 256: N - 1 look files up ahead of\n"
    "                 the one that writes (the default: one per processor, at most\n"
    "                 9); --jobs 1 does everything on one thread. The result is the\n"
    "                 same.\n"
    "  -w, --watch    after the pass, keep running: each file written, created,\n"
    "                 renamed or removed has its entries' dates stored as a pass\n"
    "                 would store them, within moments; FBASES.DAT and the\n"
    "                 listings are read again when they change. SIGHUP (without a\n"
    "                 terminal) reads FBASES.DAT again and looks at every base;\n"
    "                 SIGTERM or SIGINT end it with status 0. With --verbose a\n"
    "                 line per stored date on the standard error.\n"
    "      --poll-interval SECONDS  with --watch, how often a directory whose file\n"
    "                 system tells nothing of changes is compared (default 60)\n"
    "  -l, --list     change nothing, take no lock: for every base and entry, the\n"
    "                 stored name and date, the file found (or why none) and its\n"
    "                 date, and whether they differ; with --quiet only the\n"
    "                 entries that differ\n"
    "  -h, --help     this text\n"
    "      --version  the name and version\n"
    "\n"
    "Exit status: 0, the error number after a run-time error report, 2 for a\n"
    "mistake in the arguments, 32 while another run works on this host (with\n"
    "--watch: while another watch does), 33 for a listing replaced by another\n"
    "process again and again during the run, 255 after Ctrl-C.\n";

enum Option { kJobs, kVerbose, kQuiet, kDryRun, kWatch, kPollInterval, kList };
constexpr support::OptionDefinition kOptions[] = {
    {"jobs", 'j', true},     {"verbose", 'v', false}, {"quiet", 'q', false},
    {"dry-run", 'n', false}, {"watch", 'w', false},   {"poll-interval", 0, true},
    {"list", 'l', false}};

constexpr unsigned kMostJobs = 256;
constexpr unsigned kMostPollSeconds = 86'400;

// A decimal number from 1 to `most`, nothing around it.
std::optional<unsigned> numberUpTo(std::string_view text, unsigned most) {
  unsigned value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || value < 1 || value > most)
    return std::nullopt;
  return value;
}

}  // namespace

int stampwelMain(int argc, char** argv, support::FileSystem& fs) {
  support::makeStandardStreamsSafe();
  support::setProgramName("stampwel");
  const support::ProgramInfo info{"stampwel", kUsage, kBanner};
  unsigned jobs = 0;
  bool watch = false;
  bool list = false;
  unsigned pollSeconds = 0;
  ReportOptions report;
  auto take = [&](const support::GivenOption& option) -> std::string {
    switch (option.index) {
      case kJobs:
        if (std::optional<unsigned> count = numberUpTo(option.value, kMostJobs)) {
          jobs = *count;
          break;
        }
        return "'" + option.spelled + "' takes a number from 1 to " + std::to_string(kMostJobs) +
               ", not '" + option.value + "'";
      case kVerbose: report.verbose = true; break;
      case kQuiet: report.quiet = true; break;
      case kDryRun: report.dryRun = true; break;
      case kWatch: watch = true; break;
      case kList: list = true; break;
      case kPollInterval:
        if (std::optional<unsigned> seconds = numberUpTo(option.value, kMostPollSeconds)) {
          pollSeconds = *seconds;
          break;
        }
        return "'" + option.spelled + "' takes a number of seconds from 1 to " +
               std::to_string(kMostPollSeconds) + ", not '" + option.value + "'";
    }
    return {};
  };
  if (auto status = support::parseCommandLine(argc, argv, info, kOptions, take)) return *status;
  if (pollSeconds != 0 && !watch)
    return support::refuseArguments("'--poll-interval' is for --watch; nothing was changed", info);
  if (list && watch) return support::refuseArguments("'--list' and '--watch' do not go together", info);
  // Dates written in the wrong zone would look right and be hours off.
  if (std::string problem; !support::loadTimeZone(problem)) {
    support::reportProblem(problem + "; nothing was changed");
    return 2;
  }
  static support::StandardOutputConsole console;
  if (list) {
    // Reads only, so it takes no lock: it may look beside any run.
    support::bindConsole(console);
    support::installBreakHandlers();
    listDates(fs, ListOptions{report.quiet});
  }
  if (watch) {
    // One watch per host; the host's own lock it takes only while it stores.
    if (auto status = support::lockHostDirectory(!report.dryRun, support::kWatchLockName))
      return *status;
    support::bindConsole(console);
    support::hangUpRequestsReload();
    support::installBreakHandlers();
    watchDates(fs, report, std::int64_t{pollSeconds != 0 ? pollSeconds : 60} * 1000,
               jobs != 0 ? jobs : defaultJobs());
  }
  if (auto status = support::lockHostDirectory(!report.dryRun)) return *status;
  support::bindConsole(console);
  support::installBreakHandlers();
  refreshDates(fs, jobs != 0 ? jobs : defaultJobs(), report);
}

}  // namespace stampwel
