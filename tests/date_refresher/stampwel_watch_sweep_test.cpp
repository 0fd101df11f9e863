// The watch with every file-system call of its work failed in turn, and
// with a break at every call: a first pass, a file changed, a listing
// written anew by the host. A failure ends only that base's pass (but for
// FBASES.DAT's first reading, which ends the watch with its error as it
// ends a run), each entry's date bytes are one of the values a watch
// without faults gives them then, whole, and once the fault is gone one
// more rescan brings every listing to what the watch without faults made.
// A break ends the watch with 0, the dates whole.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <set>

#include "in_process_run.h"
#include "in_process_watch.h"
#include "seam_sweep.h"
#include "stampwel_fixture.h"
#include "stampwel_sweep_host.h"
#include "system/break_signals.h"
#include "watch_run.h"

namespace testing_support {
namespace {

namespace fs = std::filesystem;

constexpr std::time_t kChanged = 1650000000;
const std::vector<std::string> kListings = {"ONE.DIR", "TWO.DIR", "THREE.DIR"};
constexpr std::size_t kDateOffset = 17, kDateSize = 4;

std::vector<Bytes> listingsOf(const StampwelSweepHost& host) {
  std::vector<Bytes> listings;
  for (const std::string& name : kListings) listings.push_back(readFile(host.dir() / name));
  return listings;
}

struct WatchSweepRun {
  int status = -1;                 // -1: the watch went on
  int scenarioCalls = 0;           // the calls before the fault was taken away
  std::vector<Op> history;
  std::vector<std::string> problems;
  std::vector<std::vector<Bytes>> seen;  // the listings before and after each step
  std::vector<Bytes> atEnd;              // after the rescan without the fault
};

// The scenario on a fresh host, with `fault` armed until its end; then,
// when the watch goes on, the fault taken away and one rescan made.
WatchSweepRun runWatch(const SeamFault& fault) {
  StampwelSweepHost host;
  ChangeDirectory here(host.dir());
  ScopedEnvList env(host.env());
  ::tzset();
  fs::path drive = host.env().front().second;
  ScriptedConsole console;
  support::bindConsole(console);

  WatchSweepRun run;
  run.seen.push_back(listingsOf(host));
  int descriptors = openDescriptorCount();
  TestFileSystem files;
  {
    InProcessWatch watch(files);
    arm(files, fault);
    auto step = [&] {
      watch.runFor();
      run.seen.push_back(listingsOf(host));
    };
    try {
      run.status = runInProcess([&] {
        watch.start();
        step();
        setModified(drive / "ONE1.TXT", kChanged);
        watch.changed(watch.filesDirectory(0), "ONE1.TXT");
        step();
        // The host writes THREE.DIR anew, its first entry's date cleared,
        // and renames it in.
        Bytes three = readFile(host.dir() / "THREE.DIR");
        std::fill_n(three.begin() + kDateOffset, kDateSize, std::uint8_t{0});
        writeFile(host.dir() / "THREE.NEW", three);
        fs::rename(host.dir() / "THREE.NEW", host.dir() / "THREE.DIR");
        run.seen.push_back(listingsOf(host));
        watch.changed(watch.listingDirectory(2), "THREE.DIR", support::ChangeEvent::Kind::added);
        step();
        run.scenarioCalls = files.totalCalls();
        files.failNthCall(-1, 0);
        files.beforeCall = nullptr;
        watch.reloadAndRescan();
        watch.runFor();
        run.atEnd = listingsOf(host);
      }).status;
    } catch (const std::exception& e) {
      support::resetRunEnding();
      run.problems.push_back(std::string("the watch threw: ") + e.what());
    }
    run.history = files.history();
  }
  support::clearBreak();
  if (openDescriptorCount() != descriptors) run.problems.push_back("a handle was left open");
  return run;
}

// Every value each entry's date bytes took in the run without faults,
// listing by listing.
using DateValues = std::vector<std::vector<std::set<Bytes>>>;

DateValues datesOf(const WatchSweepRun& clean) {
  DateValues values(kListings.size());
  for (const auto& listings : clean.seen)
    for (std::size_t l = 0; l < listings.size(); ++l) {
      values[l].resize(listings[l].size() / kEntrySize);
      for (std::size_t e = 0; e < values[l].size(); ++e)
        values[l][e].insert(dateBytes(listings[l], e));
    }
  return values;
}

void judge(const SeamFault& fault, const WatchSweepRun& run, const WatchSweepRun& clean,
           const DateValues& dates, int startCalls, SweepFigures& figures) {
  std::string where = fault.describe() + ": ";
  auto violation = [&](const std::string& what) { figures.violations.push_back(where + what); };
  for (const std::string& problem : run.problems) violation(problem);
  // Whole: the bytes around the dates as the host left them, each date one
  // the watch without faults gave (a short write, which fails its pass,
  // may cut one, which the next pass stores again).
  std::set<std::pair<std::size_t, std::size_t>> cut;
  const std::vector<Bytes>& reference = clean.seen.back();
  for (const auto& listings : run.seen) {
    for (std::size_t l = 0; l < listings.size(); ++l) {
      if (listings[l].size() != reference[l].size()) {
        violation(kListings[l] + " changed its size");
        continue;
      }
      for (std::size_t e = 0; e < dates[l].size(); ++e) {
        std::size_t at = e * kEntrySize;
        if (!std::equal(listings[l].begin() + at, listings[l].begin() + at + kDateOffset,
                        reference[l].begin() + at) ||
            !std::equal(listings[l].begin() + at + kDateOffset + kDateSize,
                        listings[l].begin() + at + kEntrySize,
                        reference[l].begin() + at + kDateOffset + kDateSize))
          violation(kListings[l] + " #" + std::to_string(e) + " changed beside its date");
        if (!dates[l][e].count(dateBytes(listings[l], e))) cut.insert({l, e});
      }
    }
  }
  if (!cut.empty()) ++figures.cutByShortWrite;
  bool shortWrite = !fault.breakBefore && fault.error == 0;
  if (cut.size() > (shortWrite ? 1u : 0u))
    violation(std::to_string(cut.size()) + " date(s) neither old nor new");
  if (fault.breakBefore) {
    if (run.status != 0) violation("a break ended it with " + std::to_string(run.status));
    return;
  }
  // A failure the reading of FBASES.DAT gets past (a lookup of its name's
  // spelling) lets the watch go on, as it lets a run.
  if (fault.call < startCalls && run.status == fault.expectedStatus()) return;
  if (run.status != -1) {
    violation("the watch ended with " + std::to_string(run.status));
    return;
  }
  if (run.atEnd != clean.atEnd)
    violation("the rescan after the fault did not make the listings current");
}

// In shards, so ctest runs them side by side (Wine takes its time).
constexpr int kWatchSweepShards = 4;

class StampwelWatchSweep : public testing::TestWithParam<int> {};

TEST_P(StampwelWatchSweep, EveryCallFailedOrBrokenEndsOnlyItsPassAndARescanMendsIt) {
  const int shard = GetParam();
  auto started = std::chrono::steady_clock::now();
  WatchSweepRun clean = runWatch({});
  ASSERT_EQ(clean.status, -1);
  ASSERT_TRUE(clean.problems.empty()) << clean.problems.front();
  ASSERT_EQ(clean.atEnd, clean.seen.back());
  // Every date of an entry whose file is there was stored by the first pass.
  for (std::size_t l = 0; l < kListings.size(); ++l) ASSERT_NE(clean.seen[1][l], clean.seen[0][l]);

  // The calls of FBASES.DAT's first reading, which ends the watch as a run.
  int startCalls = 0;
  {
    StampwelSweepHost host;
    ChangeDirectory here(host.dir());
    TestFileSystem files;
    stampwel::checkBasesAtStart(files);
    startCalls = files.totalCalls();
  }

  DateValues dates = datesOf(clean);
  SweepFigures figures;
  figures.calls = clean.scenarioCalls;
  std::vector<Op> swept(clean.history.begin(), clean.history.begin() + clean.scenarioCalls);
  int index = 0;
  for (const SeamFault& fault : faultsFor(swept)) {
    if (index++ % kWatchSweepShards != shard) continue;
    (fault.breakBefore ? figures.breakRuns : figures.errorRuns)++;
    judge(fault, runWatch(fault), clean, dates, startCalls, figures);
  }
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  figures.print("stampwel watch seam sweep, shard " + std::to_string(shard + 1) + " of " +
                std::to_string(kWatchSweepShards) + ", " + std::to_string(took.count()) + " s");
  EXPECT_TRUE(figures.violations.empty()) << figures.violations.front();
}

INSTANTIATE_TEST_SUITE_P(Shards, StampwelWatchSweep, testing::Range(0, kWatchSweepShards));

}  // namespace
}  // namespace testing_support
