/*
 * Turns the command line into one of three kinds of work: a listing, a watch or a single refresh.
 * stampwelMain prepares the streams and the argument words and calls runStampwel, through the
 * service host if a word may ask for it. runStampwel reads all options into local variables,
 * refuses combinations that do not fit, loads the time zone and only then branches. The refresh
 * and the watch take their lock before they bind the console and install the break handlers, so
 * one that is refused the lock returns its status without either.
 */
#include "stampwel_main.h"

#include <charconv>
#include <span>
#include <string>
#include <vector>

#include "files/host_lock.h"
#include "list_dates.h"
#include "refresh_dates.h"
#include "run/command_line.h"
#include "run/run.h"
#include "run/service_host.h"
#include "system/break_signals.h"
#include "system/clock.h"
#include "system/process.h"
#include "terminal/stream_console.h"
#include "watch_run.h"

namespace stampwel {
namespace {

// The help, in parts: the lines of the service mode are there only where
// the system has one.
constexpr const char* kUsageStart =
    "Usage: stampwel [-nqv] [-j N] [--dry-run] [--quiet] [--verbose] [--jobs N]\n"
    "       stampwel --watch [-nqv] [--poll-interval SECONDS]\n";
constexpr const char* kServiceUsage =
    "       stampwel --watch --service [--chdir DIR] [--env NAME=VALUE]\n"
    "                [--service-log FILE] [-nqv] [--poll-interval SECONDS]\n";
// The figures in this text are not tied to the code: 256 repeats kMaxJobs, the 60 seconds repeat
// the fallback in runStampwel. Change them together.
constexpr const char* kUsageMiddle =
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
    "                 system tells nothing of changes is compared (default 60)\n";
constexpr const char* kServiceOptions =
    "      --service  with --watch, run as a Windows service: for the command line\n"
    "                 the service control manager starts (sc create; README.txt\n"
    "                 tells how). Its state goes to the manager, its notes and\n"
    "                 failures to the Event Log; a stop ends it with status 0, a\n"
    "                 change of parameters reads FBASES.DAT again.\n"
    "      --chdir DIR  with --service, work in the host directory DIR\n"
    "      --env NAME=VALUE  with --service, set the environment variable NAME (a\n"
    "                 DOS_DRIVE_X) to VALUE; may be given again\n"
    "      --service-log FILE  with --service, also append each note and failure to\n"
    "                 FILE after its time (a relative FILE is in the host directory)\n";
constexpr const char* kUsageEnd =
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

// Put together on the first call and kept for the life of the process, so the reference handed out
// stays valid.
const std::string& usage() {
  static const std::string text = std::string(kUsageStart) +
                                  (support::hasServiceMode() ? kServiceUsage : "") + kUsageMiddle +
                                  (support::hasServiceMode() ? kServiceOptions : "") + kUsageEnd;
  return text;
}

// The service mode's options come last: a system without one has none of
// them, so every abbreviation stays what it is.
enum Option {
  kJobs,
  kVerbose,
  kQuiet,
  kDryRun,
  kWatch,
  kPollInterval,
  kList,
  kService,
  kChdir,
  kEnv,
  kServiceLog
};
// The order must be that of Option, since runStampwel compares an option's index here with those
// values: an entry added to only one of the two would send later options to the wrong case. Each
// entry gives the long name, the letter (0 for none) and whether a value follows.
constexpr support::OptionDefinition kOptions[] = {
    {"jobs", 'j', true},     {"verbose", 'v', false}, {"quiet", 'q', false},
    {"dry-run", 'n', false}, {"watch", 'w', false},   {"poll-interval", 0, true},
    {"list", 'l', false},    {"service", 0, false},   {"chdir", 0, true},
    {"env", 0, true},        {"service-log", 0, true}};
// An enumerator equals the number of options before it, so kService is 7 and first(7) ends with
// "list". An option for every system must therefore go before kService.
constexpr std::size_t kOptionsWithoutService = kService;

std::span<const support::OptionDefinition> options() {
  return std::span(kOptions).first(support::hasServiceMode() ? std::size(kOptions)
                                                             : kOptionsWithoutService);
}

// Whether a word of the command line may be --service, or an abbreviation
// of it, wherever it stands: the service control manager is then answered
// before the words are read, so that even a mistake in a service's command
// line ends it as a service, told where an administrator looks.
bool mayAskForService(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view word = argv[i];
    if (word == "--") break;
    std::string_view name = word.substr(0, word.find('='));
    // Three characters ask for at least one letter after the dashes: "--s" and "--serv=x" match,
    // "--service-log" does not, being longer than "--service". Another option's value may match as
    // well; the answer only decides whether the service host is asked.
    if (name.size() >= 3 && std::string_view("--service").starts_with(name)) return true;
  }
  return false;
}

constexpr unsigned kMaxJobs = 256;
constexpr unsigned kMaxPollSeconds = 86'400;

// A decimal number from 1 to `most`, nothing around it.
std::optional<unsigned> numberUpTo(std::string_view text, unsigned most) {
  unsigned value = 0;
  // from_chars skips no blanks and takes no sign for an unsigned value, and a number too large
  // comes back as an error. "8x" is read as 8 but stops before the end, so it is refused too;
  // "008" passes as 8.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || value < 1 || value > most)
    return std::nullopt;
  return value;
}

int runStampwel(int argc, char** argv, support::FileSystem& fs) {
  const support::ProgramInfo info{"stampwel", usage(), kBanner};
  // 0 means not given, here and in pollSeconds; numberUpTo gives no 0, so no typed value can be
  // mistaken for it.
  unsigned jobs = 0;
  bool watch = false;
  bool list = false;
  unsigned pollSeconds = 0;
  ReportOptions report;
  bool service = false;
  const char* serviceOnly = nullptr;  // the first option given that only --service takes
  support::ServiceSettings settings;
  // Returns an empty string for an option it accepts, otherwise the sentence that tells what is
  // wrong with its value.
  auto take = [&](const support::GivenOption& option) -> std::string {
    switch (option.index) {
      case kJobs:
        if (std::optional<unsigned> count = numberUpTo(option.value, kMaxJobs)) {
          jobs = *count;
          break;
        }
        return "'" + option.spelled + "' takes a number from 1 to " + std::to_string(kMaxJobs) +
               ", not '" + option.value + "'";
      case kVerbose: report.verbose = true; break;
      case kQuiet: report.quiet = true; break;
      case kDryRun: report.dryRun = true; break;
      case kWatch: watch = true; break;
      case kList: list = true; break;
      case kPollInterval:
        if (std::optional<unsigned> seconds = numberUpTo(option.value, kMaxPollSeconds)) {
          pollSeconds = *seconds;
          break;
        }
        return "'" + option.spelled + "' takes a number of seconds from 1 to " +
               std::to_string(kMaxPollSeconds) + ", not '" + option.value + "'";
      case kService: service = true; break;
      case kChdir:
        settings.directory = option.value;
        serviceOnly = serviceOnly ? serviceOnly : "--chdir";
        break;
      case kEnv:
        // The first '=' divides name and value: "A=b=c" sets A to "b=c", and "A=" gives an empty
        // value. "=b" has no name and is refused, as is a word without '='.
        if (std::size_t equals = option.value.find('=');
            equals != 0 && equals != std::string::npos) {
          settings.environment.emplace_back(option.value.substr(0, equals),
                                            option.value.substr(equals + 1));
          serviceOnly = serviceOnly ? serviceOnly : "--env";
          break;
        }
        return "'" + option.spelled + "' takes NAME=VALUE, not '" + option.value + "'";
      case kServiceLog:
        settings.logFile = option.value;
        serviceOnly = serviceOnly ? serviceOnly : "--service-log";
        break;
    }
    return {};
  };
  if (auto status = support::parseCommandLine(argc, argv, info, options(), take)) return *status;
  // Combinations are judged only after all words are read, because options may come in any order:
  // --poll-interval may stand before its --watch.
  if (pollSeconds != 0 && !watch)
    return support::refuseArguments("'--poll-interval' is for --watch; nothing was changed", info);
  if (list && watch) return support::refuseArguments("'--list' and '--watch' do not go together", info);
  if (serviceOnly && !service) {
    // By appends: g++ 12 warns falsely on "..." + std::string in Release.
    std::string problem(1, '\'');
    problem += serviceOnly;
    problem += "' is for --service; nothing was changed";
    return support::refuseArguments(problem, info);
  }
  if (service && !watch)
    return support::refuseArguments("'--service' is for --watch; nothing was changed", info);
  // This can pass only after stampwelMain has gone through the service host, which is why that is
  // asked before any option is read.
  if (service && !support::runningAsService())
    return support::refuseArguments(
        "'--service' is for the command line of a service, which the service control manager "
        "starts (README.txt tells how to install one); nothing was changed",
        info);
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
    // Control must not come back from this call: the code below would go on to take the lock and
    // refresh the dates.
    listDates(fs, ListOptions{report.quiet});
  }
  if (watch) {
    // The service's settings come before the lock, so that the directory given with --chdir is the
    // one that gets locked.
    if (service)
      if (std::uint16_t error = support::applyServiceSettings(settings)) return error;
    // One watch per host; the host's own lock it takes only while it stores.
    if (auto status = support::lockHostDirectory(!report.dryRun, support::kWatchLockName))
      return *status;
    support::bindConsole(console);
    support::hangUpRequestsReload();
    support::installBreakHandlers();
    // The interval is passed in milliseconds, 60 * 1000 = 60000 when none was given, and
    // multiplied as a 64-bit number. As with the listing, a return from here would run on into the
    // single refresh.
    watchDates(fs, report, std::int64_t{pollSeconds != 0 ? pollSeconds : 60} * 1000,
               jobs != 0 ? jobs : defaultJobs());
  }
  if (auto status = support::lockHostDirectory(!report.dryRun)) return *status;
  support::bindConsole(console);
  support::installBreakHandlers();
  refreshDates(fs, jobs != 0 ? jobs : defaultJobs(), report);
}

}  // namespace

int stampwelMain(int argc, char** argv, support::FileSystem& fs) {
  support::makeStandardStreamsSafe();
  support::setProgramName("stampwel");
  // A service's directories are named on its command line, in any letters.
  std::vector<std::string> words = support::argumentsAsUtf8(argc, argv);
  // These pointers lead into the strings of `words`, which must neither change nor go away while
  // runStampwel works. The closing null follows the form of main's argv and is left out of
  // `count`.
  std::vector<char*> arguments;
  for (std::string& word : words) arguments.push_back(word.data());
  arguments.push_back(nullptr);
  int count = static_cast<int>(words.size());
  // When the service host returns, the same words are run as an ordinary program, and runStampwel
  // then refuses --service with an explanation unless it is running as a service.
  if (mayAskForService(count, arguments.data()))
    support::runAsServiceIfStarted([&] { return runStampwel(count, arguments.data(), fs); });
  return runStampwel(count, arguments.data(), fs);
}

}  // namespace stampwel
