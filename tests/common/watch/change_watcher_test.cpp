// This system's watcher on real directories. Every wait is for an event,
// with a deadline only to fail rather than hang.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include "files/file_system.h"
#include "fixtures.h"
#include "system/break_signals.h"
#include "system/dos_errors.h"
#include "watch/change_watcher.h"
#include "watch/polling_watcher.h"

namespace testing_support {
namespace {

using support::ChangeEvent;
namespace fs = std::filesystem;

constexpr std::int64_t kPollMs = 20;  // where this system has only comparisons

class Watched : public testing::Test {
 protected:
  Watched() : watcher_(support::makeChangeWatcher(support::systemFileSystem(), kPollMs)) {}

  int watch(const fs::path& path) {
    int id = -1;
    EXPECT_EQ(watcher_->addWatch(path.string(), id, polled_), support::kNoError) << path;
    return id;
  }
  // Reads until an event `wanted` accepts comes; false at the deadline.
  bool awaitEvent(const std::function<bool(const ChangeEvent&)>& wanted) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      std::vector<ChangeEvent> events;
      watcher_->readEvents(100, events);
      for (const ChangeEvent& event : events) {
        seen_.push_back(event);
        if (wanted(event)) return true;
      }
    }
    return false;
  }
  bool sawKind(ChangeEvent::Kind kind) const {
    for (const ChangeEvent& event : seen_)
      if (event.kind == kind) return true;
    return false;
  }

  TempDir temp_;
  std::unique_ptr<support::ChangeWatcher> watcher_;
  bool polled_ = false;
  std::vector<ChangeEvent> seen_;
};

void write(const fs::path& path, const char* text) { std::ofstream(path) << text; }

// A host saving a file by rename: the name appears only as the target.
TEST_F(Watched, AFileWrittenThroughARenameIsReportedByItsName) {
  int id = watch(temp_.path());
  write(temp_ / ".a.zip.tmp", "new");
  fs::rename(temp_ / ".a.zip.tmp", temp_ / "A.ZIP");
  EXPECT_TRUE(awaitEvent([&](const ChangeEvent& event) {
    return event.watch == id && event.name == "A.ZIP" && event.kind != ChangeEvent::Kind::removed;
  }));
  fs::remove(temp_ / "A.ZIP");
  EXPECT_TRUE(awaitEvent([&](const ChangeEvent& event) {
    return event.watch == id && event.name == "A.ZIP" && event.kind == ChangeEvent::Kind::removed;
  }));
  EXPECT_FALSE(sawKind(ChangeEvent::Kind::lostAll));
}

// Only the last-write time: what touch -m and an archiver's restore do.
TEST_F(Watched, ATimeSetAloneIsReported) {
  write(temp_ / "README.TXT", "text");
  int id = watch(temp_.path());
  fs::last_write_time(temp_ / "README.TXT", fs::file_time_type::clock::now() - std::chrono::hours(30));
  EXPECT_TRUE(awaitEvent([&](const ChangeEvent& event) {
    return event.watch == id && event.name == "README.TXT" && event.kind == ChangeEvent::Kind::changed;
  }));
}

TEST_F(Watched, AReplacedDirectoryEndsItsWatchAndIsWatchedAgainByItsPath) {
#ifdef _WIN32
  GTEST_SKIP() << "a watched directory cannot be renamed on Windows";
#endif
  fs::create_directory(temp_ / "FILES");
  int old = watch(temp_ / "FILES");
  fs::rename(temp_ / "FILES", temp_ / "FILES.OLD");
  fs::create_directory(temp_ / "FILES");
  EXPECT_TRUE(awaitEvent([&](const ChangeEvent& event) {
    return event.watch == old && event.kind == ChangeEvent::Kind::gone;
  }));
  int fresh = watch(temp_ / "FILES");
  write(temp_ / "FILES.OLD" / "STALE.TXT", "x");
  write(temp_ / "FILES" / "NEW.TXT", "x");
  EXPECT_TRUE(awaitEvent([&](const ChangeEvent& event) {
    return event.watch == fresh && event.name == "NEW.TXT";
  }));
  for (const ChangeEvent& event : seen_) EXPECT_NE(event.name, "STALE.TXT");
  EXPECT_FALSE(sawKind(ChangeEvent::Kind::lostAll));
}

TEST_F(Watched, ARemovedWatchReportsNothingMoreAndNoLoss) {
  fs::create_directory(temp_ / "ONE");
  fs::create_directory(temp_ / "TWO");
  int one = watch(temp_ / "ONE");
  int two = watch(temp_ / "TWO");
  watcher_->removeWatch(one);
  write(temp_ / "ONE" / "A.TXT", "x");
  write(temp_ / "TWO" / "B.TXT", "x");
  EXPECT_TRUE(awaitEvent([&](const ChangeEvent& event) { return event.watch == two; }));
  // And a second change, so what the removal left queued has come by now.
  write(temp_ / "TWO" / "C.TXT", "x");
  EXPECT_TRUE(awaitEvent([&](const ChangeEvent& event) { return event.name == "C.TXT"; }));
  for (const ChangeEvent& event : seen_) {
    EXPECT_NE(event.watch, one);
    EXPECT_NE(event.kind, ChangeEvent::Kind::lostAll);
  }
}

TEST_F(Watched, ADirectoryThatIsNotThereCannotBeWatched) {
  int id = -1;
  bool polled = false;
  for (const fs::path& path : {temp_ / "MISSING", temp_ / "MISSING" / "DEEPER"}) {
    std::uint16_t error = watcher_->addWatch(path.string(), id, polled);
    EXPECT_TRUE(error == support::kPathNotFound || error == support::kFileNotFound) << error;
  }
}

// More distinct events than the kernel queues, none read meanwhile (as a
// watcher stopped by SIGSTOP): the loss must be reported, never dropped.
TEST_F(Watched, AnOverflowedQueueIsReportedAsLossOfEverything) {
#ifdef _WIN32
  GTEST_SKIP() << "the Windows forms of overflow are tested through their decoding";
#endif
  std::ifstream limit("/proc/sys/fs/inotify/max_queued_events");
  long queued = 0;
  if (!(limit >> queued) || queued > 1'000'000) GTEST_SKIP() << "no inotify queue here";
  write(temp_ / "A", "a");
  write(temp_ / "B", "b");
  watch(temp_.path());
  if (polled_) GTEST_SKIP() << "this build compares directories instead";
  auto now = fs::file_time_type::clock::now();
  // Alternating names: the kernel merges an event equal to the one before.
  for (long i = 0; i <= queued + 100; ++i)
    fs::last_write_time(temp_ / (i % 2 ? "A" : "B"), now - std::chrono::seconds(i));
  EXPECT_TRUE(awaitEvent([](const ChangeEvent& event) { return event.kind == ChangeEvent::Kind::lostAll; }));
}

// A reload asked for (SIGHUP to a watch without a terminal, the service
// control manager's word on Windows) ends a wait as a break does, so the
// watch's loop takes it at once. The limit only fails rather than hangs.
TEST_F(Watched, AReloadOrABreakEndsTheWait) {
  watch(temp_.path());
  support::installBreakHandlers();
  for (bool reload : {true, false}) {
    if (reload)
      support::requestReload();
    else
      support::requestBreak();
    auto started = std::chrono::steady_clock::now();
    std::vector<ChangeEvent> events;
    watcher_->readEvents(60'000, events);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30)) << reload;
    EXPECT_EQ(support::takeReloadRequest(), reload);
    EXPECT_FALSE(support::takeReloadRequest());
    support::clearBreak();
  }
  support::restoreBreakHandlers();
}

// The comparisons alone, on a clock of the test's: nothing is reported
// before the interval is over, then every difference once.
TEST(PollingWatcher, ReportsWhatCameWentAndChangedOnceTheIntervalIsOver) {
  TempDir temp;
  fs::create_directory(temp / "FILES");
  write(temp / "FILES" / "KEPT.TXT", "1");
  write(temp / "FILES" / "GONE.TXT", "1");
  write(temp / "FILES" / "SAME.TXT", "1");
  std::int64_t now = 0;
  support::PollingChangeWatcher watcher(
      support::systemFileSystem(), 1000, [&] { return now; }, [&](std::int64_t ms) { now += ms; });
  int id = -1;
  bool polled = false;
  ASSERT_EQ(watcher.addWatch((temp / "FILES").string(), id, polled), support::kNoError);
  EXPECT_TRUE(polled);
  write(temp / "FILES" / "KEPT.TXT", "longer");
  fs::remove(temp / "FILES" / "GONE.TXT");
  write(temp / "FILES" / "NEW.TXT", "1");
  std::vector<ChangeEvent> events;
  watcher.readEvents(999, events);
  EXPECT_TRUE(events.empty());
  watcher.readEvents(1, events);
  using K = ChangeEvent::Kind;
  std::vector<std::pair<K, std::string>> got;
  for (const ChangeEvent& event : events) got.emplace_back(event.kind, event.name);
  EXPECT_EQ(got, (std::vector<std::pair<K, std::string>>{
                     {K::removed, "GONE.TXT"}, {K::changed, "KEPT.TXT"}, {K::added, "NEW.TXT"}}));
  events.clear();
  watcher.readEvents(1000, events);
  EXPECT_TRUE(events.empty());
  // A reload asked for ends the wait before it starts.
  support::requestReload();
  std::int64_t before = now;
  watcher.readEvents(5000, events);
  EXPECT_EQ(now, before);
  EXPECT_TRUE(support::takeReloadRequest());
#ifndef _WIN32  // where the system numbers directories
  // Replaced: another directory under the path ends the watch.
  fs::rename(temp / "FILES", temp / "FILES.OLD");
  fs::create_directory(temp / "FILES");
  watcher.readEvents(1000, events);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, K::gone);
  EXPECT_EQ(events[0].watch, id);
#endif
}

}  // namespace
}  // namespace testing_support
