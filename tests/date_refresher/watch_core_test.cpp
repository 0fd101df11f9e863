// The watch core against a fake watcher and a model host: files with
// versions in a few directories (kept by the directory, so they move with
// it), listings whose entries name them (exactly, by folding, or by a
// wildcard), and FBASES.DAT. The model's writer does what the real one
// promises: a full pass stores, for every entry whose file is found where
// the base's path leads now, the file's version; refreshing names does the
// same for the entries that could name one of them. After every quiet
// moment each listing must be what one full pass would make it.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>

#include "system/dos_errors.h"
#include "fake_change_watcher.h"
#include "watch_core.h"

namespace stampwel {
namespace {

using support::ChangeEvent;
using testing_support::FakeChangeWatcher;

constexpr const char* kHost = "/h";

std::string folded(std::string name) {
  for (char& c : name)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return name;
}

bool couldName(const std::string& entry, const std::string& name) {
  if (!entry.empty() && entry.back() == '*')
    return folded(name).compare(0, entry.size() - 1, folded(entry), 0, entry.size() - 1) == 0;
  return folded(entry) == folded(name);
}

struct ModelBase {
  std::string filesDirectory;
  std::string listing;  // its name in kHost
  int revision = 0;     // a new revision is another base to the watch
};

struct ModelListing {
  std::vector<std::string> entries;
  std::vector<int> stored;
  int writes = 0;  // its stamp
};

class ModelHost final : public WatchActions {
 public:
  explicit ModelHost(FakeChangeWatcher& watcher) : watcher_(watcher) {}

  // The file an entry names: the byte-wise smallest of the names it could
  // name; 0 when none is there.
  int truth(const std::string& directory, const std::string& entry) const {
    int id = watcher_.directoryId(directory);
    auto found = files.find(id);
    if (id < 0 || found == files.end()) return 0;
    for (const auto& [name, version] : found->second)  // sorted by bytes
      if (couldName(entry, name)) return version;
    return 0;
  }

  // What a full pass would leave; empty when the listing is as it.
  std::string differences() const {
    std::string found;
    for (const ModelBase& base : fbases) {
      const ModelListing& listing = listings.at(base.listing);
      for (std::size_t i = 0; i < listing.entries.size(); ++i) {
        int version = truth(base.filesDirectory, listing.entries[i]);
        if (version != 0 && listing.stored[i] != version)
          found += base.listing + ":" + listing.entries[i] + " in " + base.filesDirectory + " holds " +
                   std::to_string(listing.stored[i]) + ", file " + std::to_string(version) + "\n";
      }
    }
    return found;
  }

  bool reloadBases(std::vector<WatchedBase>& bases) override {
    ++reloads;
    for (const ModelBase& base : fbases)
      bases.push_back({base.filesDirectory + "|" + base.listing + "|" + std::to_string(base.revision),
                       {base.filesDirectory}, kHost, base.listing});
    seen = fbases;
    return true;
  }
  bool passBase(std::size_t base) override {
    ++passes;
    ++passesOf[base];
    refresh(base, [](const std::string&) { return true; });
    return true;
  }
  bool refreshNames(std::size_t base, const std::vector<ChangedName>& names) override {
    // Written by the host since the last pass: every entry, as the writer does.
    if (listingChanged(base)) return passBase(base);
    ++refreshes;
    refresh(base, [&](const std::string& entry) {
      return std::any_of(names.begin(), names.end(), [&](const ChangedName& changed) {
        return changed.directory == seen[base].filesDirectory && couldName(entry, changed.name);
      });
    });
    return true;
  }
  void rescanning(RescanCause cause, const std::string& directory) override {
    rescans.emplace_back(cause, directory);
  }
  void watching(const WatchCounts& counts) override { told.push_back(counts); }
  bool listingChanged(std::size_t base) override {
    auto found = left.find(seen[base].listing);
    return found == left.end() || found->second != listings[seen[base].listing].writes;
  }

  // A store, as the real writer's: the listing's time moves and its
  // directory reports it.
  void store(const std::string& listingName, std::size_t entry, int version) {
    ModelListing& listing = listings[listingName];
    listing.stored[entry] = version;
    ++listing.writes;
    watcher_.report(kHost, listingName, ChangeEvent::Kind::changed);
  }

  // By the fake's number of the directory: they move with it.
  std::map<int, std::map<std::string, int>> files;
  std::map<std::string, ModelListing> listings;
  std::vector<ModelBase> fbases;
  std::vector<ModelBase> seen;  // FBASES.DAT as the watch last read it
  int reloads = 0, passes = 0, refreshes = 0, stores = 0;
  std::map<std::size_t, int> passesOf;
  std::vector<std::pair<RescanCause, std::string>> rescans;
  std::vector<WatchCounts> told;
  std::map<std::string, int> left;  // each listing's writes as the last pass left it

 private:
  template <class Covers>
  void refresh(std::size_t base, Covers covers) {
    const ModelBase& read = seen[base];
    ModelListing& listing = listings[read.listing];
    for (std::size_t i = 0; i < listing.entries.size(); ++i) {
      if (!covers(listing.entries[i])) continue;
      int version = truth(read.filesDirectory, listing.entries[i]);
      if (version == 0 || version == listing.stored[i]) continue;  // not found: left alone
      ++stores;
      store(read.listing, i, version);
    }
    left[read.listing] = listing.writes;
    // Its close is reported too, as a real one is, whether or not it stored.
    watcher_.report(kHost, read.listing, ChangeEvent::Kind::changed);
  }

  FakeChangeWatcher& watcher_;
};

// A host, its watcher and a core, on the watcher's clock.
struct World {
  explicit World(std::uint32_t seed = 20) : watcher_(seed), host_(watcher_) {
    settings_.configDirectory = kHost;
    watcher_.makeDirectory(kHost);
  }
  void makeCore() {
    core_ = std::make_unique<WatchCore>(watcher_, host_, settings_, [this] { return watcher_.now(); });
  }
  // One turn that waits `ms` at most.
  void turnFor(std::int64_t ms) {
    watcher_.setHorizon(watcher_.now() + ms);
    core_->turn(ms);
  }
  // Turns until `ms` have passed and everything reported is done; false
  // when the core never comes to rest.
  [[nodiscard]] bool runFor(std::int64_t ms) {
    std::int64_t until = watcher_.now() + ms;
    watcher_.setHorizon(until);
    int turns = 0;
    while ((watcher_.now() < until || watcher_.hasQueued() || !core_->caughtUp()) && turns < 100000) {
      core_->turn();
      ++turns;
    }
    return turns < 100000;
  }
  std::map<std::string, int>& filesIn(const std::string& directory) {
    return host_.files[watcher_.directoryId(directory)];
  }
  void addFile(const std::string& directory, const std::string& name) {
    if (!watcher_.exists(directory)) return;
    bool existed = filesIn(directory).count(name) > 0;
    filesIn(directory)[name] = ++version_;
    watcher_.report(directory, name, existed ? ChangeEvent::Kind::changed : ChangeEvent::Kind::added);
  }

  WatchSettings settings_;
  FakeChangeWatcher watcher_;
  ModelHost host_;
  std::unique_ptr<WatchCore> core_;
  int version_ = 0;
};

class WatchModel : public testing::Test, public World {};

const std::vector<std::string> kNames = {"A", "a", "B", "C", "PA", "PB", "pc"};
const std::vector<std::string> kEntries = {"A", "B", "C", "PA", "P*", "X"};
// Files directories; /h/n is on the way to two, /h/l is a link to it or
// to /h/m.
const std::vector<std::string> kDirectories = {"/h",      "/h/f0",   "/h/f1",  "/h/n/f2",
                                               "/h/n/f3", "/h/l/f2", "/h/m/f2"};

TEST(WatchProperty, EveryChangeReachesTheListingsThroughLossesAndChangesOnTheWay) {
  for (std::uint32_t round = 0; round < 80; ++round) {
    std::mt19937 random(1000 + round);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    World world(round);
    auto& watcher_ = world.watcher_;
    auto& host_ = world.host_;
    auto& settings_ = world.settings_;
    auto& core_ = world.core_;
    auto& version_ = world.version_;
    auto runFor = [&](std::int64_t ms) { return world.runFor(ms); };
    auto addFile = [&](const std::string& d, const std::string& n) { world.addFile(d, n); };
    // Files put in a directory before anyone could watch it.
    auto fill = [&](const std::string& directory) {
      if (!watcher_.exists(directory)) return;
      for (int n = 0; n < 2; ++n) world.filesIn(directory)[kNames[pick(kNames.size())]] = ++version_;
    };
    // No loss; losses reported per directory (as Windows does); for all (as inotify).
    bool losing = round % 3 != 0;
    auto scope = round % 3 == 1 ? FakeChangeWatcher::Loss::perWatch : FakeChangeWatcher::Loss::all;
    // Some directories there from the start, some not; one refused now and then.
    watcher_.makeDirectory("/h/m");
    watcher_.makeLink("/h/l", round % 2 ? "n" : "/h/m");
    for (std::size_t d = 1; d < kDirectories.size(); ++d) {
      if (random() % 4 == 0 || kDirectories[d] == "/h/l/f2") continue;
      watcher_.makeDirectory(kDirectories[d]);
      fill(kDirectories[d]);
    }
    if (round % 4 == 1) watcher_.refuse(kDirectories[1 + pick(kDirectories.size() - 1)]);
    for (int b = 0; b < 4; ++b) {
      std::string listing = "B" + std::to_string(b) + ".DIR";
      host_.fbases.push_back({kDirectories[pick(kDirectories.size())], listing, 0});
      for (const std::string& entry : kEntries) {
        host_.listings[listing].entries.push_back(entry);
        host_.listings[listing].stored.push_back(0);
      }
    }
    world.makeCore();
    core_->start();
    ASSERT_TRUE(runFor(10));
    ASSERT_EQ(host_.differences(), "") << "round " << round << " after the first pass";

    for (int step = 0; step < 80; ++step) {
      const std::string& directory = kDirectories[pick(kDirectories.size())];
      switch (pick(26)) {
        case 0:
        case 1:
        case 2:
        case 8:
        case 9:
        case 10:
        case 11:  // a file written, touched or created
          addFile(directory, kNames[pick(kNames.size())]);
          break;
        case 3: {  // removed or renamed out
          if (!watcher_.exists(directory)) break;
          auto& names = world.filesIn(directory);
          if (names.empty()) break;
          auto victim = std::next(names.begin(), static_cast<long>(pick(names.size())));
          std::string name = victim->first;
          names.erase(victim);
          watcher_.report(directory, name, ChangeEvent::Kind::removed);
          break;
        }
        case 4: {  // renamed within the directory, over another name maybe
          if (!watcher_.exists(directory)) break;
          auto& names = world.filesIn(directory);
          if (names.empty()) break;
          auto from = std::next(names.begin(), static_cast<long>(pick(names.size())));
          std::string to = kNames[pick(kNames.size())];
          if (from->first == to) break;
          int version = from->second;
          std::string name = from->first;
          names.erase(from);
          names[to] = version;
          watcher_.report(directory, name, ChangeEvent::Kind::removed);
          watcher_.report(directory, to, ChangeEvent::Kind::added);
          break;
        }
        case 5: {  // the directory replaced, or removed, or made
          if (directory == kHost) break;
          if (watcher_.exists(directory)) {
            watcher_.removeDirectory(directory);
            if (random() % 2 == 0) break;
          }
          watcher_.makeDirectory(directory);
          fill(directory);
          break;
        }
        case 12:
        case 13: {  // the host edits a listing: an entry renamed, its date anything
          ModelBase& base = host_.fbases[pick(host_.fbases.size())];
          ModelListing& listing = host_.listings[base.listing];
          std::size_t entry = pick(listing.entries.size());
          listing.entries[entry] = kEntries[pick(kEntries.size())];
          host_.store(base.listing, entry, static_cast<int>(random() % 5));
          break;
        }
        case 14: {  // FBASES.DAT edited: a base moves to another directory
          ModelBase& base = host_.fbases[pick(host_.fbases.size())];
          base.filesDirectory = directory;
          ++base.revision;
          watcher_.report(kHost, "FBASES.DAT", ChangeEvent::Kind::added);
          break;
        }
        case 15:  // a flood: what comes next is lost
          if (losing) watcher_.loseNext(1 + static_cast<int>(pick(6)), scope);
          break;
        case 20:  // the directory on the way moved away, or back
          if (watcher_.exists("/h/n"))
            watcher_.rename("/h/n", "/h/n.old");
          else if (watcher_.exists("/h/n.old"))
            watcher_.rename("/h/n.old", "/h/n");
          break;
        case 21: {  // a copy of it put in its place: cp -a /h/n.old /h/n
          if (!watcher_.exists("/h/n.old")) break;
          if (watcher_.exists("/h/n")) watcher_.removeDirectory("/h/n");
          watcher_.makeDirectory("/h/n");
          for (const char* name : {"f2", "f3"}) {
            std::string from = std::string("/h/n.old/") + name, to = std::string("/h/n/") + name;
            if (!watcher_.exists(from)) continue;
            watcher_.makeDirectory(to);
            world.filesIn(to) = world.filesIn(from);
          }
          break;
        }
        case 22:  // the link on the way re-pointed
          watcher_.makeLink("/h/l", pick(3) == 0 ? "/h/m" : pick(2) ? "n" : "/h/n.old");
          break;
        case 23:  // a file system mounted on the way, or unmounted
        case 24: {
          const std::string at = pick(2) ? "/h/n" : "/h/m/f2";
          if (pick(2) && watcher_.exists(at)) {
            watcher_.mount(at);
            if (at == "/h/n" && pick(2)) {
              watcher_.makeDirectory("/h/n/f2");
              fill("/h/n/f2");
            }
          } else {
            watcher_.unmount(at);
          }
          break;
        }
        case 25:  // the directory on the way removed with all below it
          watcher_.removeDirectory(pick(2) ? "/h/n" : "/h/m");
          break;
        default:  // some turns in between, events half taken in
          for (int n = static_cast<int>(pick(3)); n > 0; --n) world.turnFor(static_cast<std::int64_t>(pick(80)));
      }
      if (step % 10 == 9) {
        // Quiet: long enough for the poll of a refused directory.
        ASSERT_TRUE(runFor(settings_.pollIntervalMs + settings_.settleMostMs));
        ASSERT_EQ(host_.differences(), "") << "round " << round << " step " << step;
        // The run's own stores start nothing more.
        int stores = host_.stores;
        int work = host_.passes + host_.refreshes;
        ASSERT_TRUE(runFor(1000));
        EXPECT_EQ(host_.stores, stores) << "round " << round;
        if (core_->unwatchedDirectories() == 0) {
          EXPECT_EQ(host_.passes + host_.refreshes, work) << "round " << round;
        }
      }
    }
  }
}

// A base's changes wait for the settle time: a burst is one refresh, a
// change that never stops is refreshed at the longest settle time.
TEST_F(WatchModel, ChangesSettleBeforeTheyAreHandedOn) {
  watcher_.makeDirectory("/h/f0");
  host_.fbases.push_back({"/h/f0", "B0.DIR", 0});
  host_.listings["B0.DIR"] = {{"A"}, {0}, 0};
  makeCore();
  core_->start();
  ASSERT_TRUE(runFor(10));
  int refreshes = host_.refreshes;
  for (int burst = 0; burst < 20; ++burst) {
    addFile("/h/f0", "A");
    turnFor(2);
  }
  ASSERT_TRUE(runFor(100));
  EXPECT_EQ(host_.refreshes, refreshes + 1);

  refreshes = host_.refreshes;
  std::int64_t started = watcher_.now();
  while (host_.refreshes == refreshes) {
    addFile("/h/f0", "A");
    turnFor(20);  // takes the change in
    turnFor(20);  // waits
  }
  EXPECT_GE(watcher_.now() - started, settings_.settleMostMs - 20);
  EXPECT_LE(watcher_.now() - started, settings_.settleMostMs + 20);
}

// Nothing the watcher says ends the watch, and a directory it will not
// watch is passed over at every poll interval until it can be watched.
TEST_F(WatchModel, ARefusedWatchIsPolledAndTriedAgain) {
  watcher_.makeDirectory("/h/f0");
  watcher_.refuse("/h/f0");
  host_.fbases.push_back({"/h/f0", "B0.DIR", 0});
  host_.listings["B0.DIR"] = {{"A"}, {0}, 0};
  filesIn("/h/f0")["A"] = 7;
  makeCore();
  std::int64_t started = watcher_.now();
  core_->start();
  ASSERT_TRUE(runFor(10));
  EXPECT_EQ(core_->unwatchedDirectories(), 1u);
  filesIn("/h/f0")["A"] = 8;  // no watch: nobody tells
  ASSERT_TRUE(runFor(settings_.pollIntervalMs / 2));
  EXPECT_EQ(host_.listings["B0.DIR"].stored[0], 7);
  ASSERT_TRUE(runFor(settings_.pollIntervalMs));
  EXPECT_EQ(host_.listings["B0.DIR"].stored[0], 8);

  watcher_.accept("/h/f0");
  ASSERT_TRUE(runFor(settings_.pollIntervalMs + 10));
  EXPECT_EQ(core_->unwatchedDirectories(), 0u);
  addFile("/h/f0", "A");
  ASSERT_TRUE(runFor(100));
  EXPECT_EQ(host_.listings["B0.DIR"].stored[0], version_);
  // Once all are watched nothing but the audit is due: no wake-up before it.
  int passes = host_.passes;
  int reads = watcher_.reads();
  ASSERT_TRUE(runFor(started + settings_.auditIntervalMs - 1000 - watcher_.now()));
  EXPECT_EQ(host_.passes, passes);
  EXPECT_LE(watcher_.reads() - reads, 2);
  ASSERT_TRUE(runFor(2000));
  EXPECT_EQ(host_.passes, passes + 1);
}

// A files directory that is not there is waited for through its parent
// (and its parent's parent), and passed over as soon as it appears.
TEST_F(WatchModel, AMissingDirectoryIsWatchedForThroughItsParents) {
  host_.fbases.push_back({"/h/n/f2", "B0.DIR", 0});
  host_.listings["B0.DIR"] = {{"A"}, {0}, 0};
  makeCore();
  core_->start();
  ASSERT_TRUE(runFor(10));
  // / and /h, for /h/n and FBASES.DAT alike.
  EXPECT_EQ(core_->watchedDirectories(), 2u);
  EXPECT_EQ(core_->counts().missing, 1u);
  watcher_.makeDirectory("/h/n");
  ASSERT_TRUE(runFor(10));
  watcher_.makeDirectory("/h/n/f2");
  filesIn("/h/n/f2")["a"] = ++version_;  // before the watch
  ASSERT_TRUE(runFor(10));
  EXPECT_EQ(host_.listings["B0.DIR"].stored[0], version_);
  // Every directory on the way is watched now.
  EXPECT_EQ(core_->watchedDirectories(), 4u);
  EXPECT_EQ(core_->counts().onTheWay, 2u);
  EXPECT_EQ(core_->counts().missing, 0u);
  // It was never there before: "there now".
  ASSERT_FALSE(host_.rescans.empty());
  EXPECT_EQ(host_.rescans.back().first, RescanCause::directoryCame);
}

// What may be missed is passed over, and only where it may have been: a
// loss of one directory's events passes over the bases of that directory.
TEST(WatchRescans, WhatMayBeMissedIsPassedOverWhereItMayHaveBeen) {
  using Loss = FakeChangeWatcher::Loss;
  struct Row {
    const char* what;
    std::function<void(World&)> happen;
    std::vector<int> passes;  // of the bases on /h/f0 and /h/f1
    RescanCause cause;
    std::string directory;
  };
  for (const Row& row : {
           Row{"one directory's events lost",
               [](World& w) {
                 w.watcher_.loseNext(1, Loss::perWatch);
                 w.addFile("/h/f0", "A");
               },
               {1, 0}, RescanCause::eventsLost, "/h/f0"},
           Row{"every directory's events lost",
               [](World& w) {
                 w.watcher_.loseNext(1, Loss::all);
                 w.addFile("/h/f0", "A");
               },
               {1, 1}, RescanCause::eventsLost, ""},
           Row{"a directory replaced",
               [](World& w) {
                 w.watcher_.removeDirectory("/h/f1");
                 w.watcher_.makeDirectory("/h/f1");
               },
               {0, 1}, RescanCause::directoryGone, "/h/f1"},
       }) {
    World world;
    for (int b = 0; b < 2; ++b) {
      std::string directory = "/h/f" + std::to_string(b);
      world.watcher_.makeDirectory(directory);
      world.host_.fbases.push_back({directory, "B" + std::to_string(b) + ".DIR", 0});
      world.host_.listings["B" + std::to_string(b) + ".DIR"] = {{"A"}, {0}, 0};
    }
    world.makeCore();
    world.core_->start();
    ASSERT_TRUE(world.runFor(10));
    std::map<std::size_t, int> before = world.host_.passesOf;
    world.host_.rescans.clear();
    row.happen(world);
    ASSERT_TRUE(world.runFor(100)) << row.what;
    for (int b = 0; b < 2; ++b)
      EXPECT_EQ(world.host_.passesOf[b] - before[b], row.passes[b]) << row.what << ", base " << b;
    ASSERT_FALSE(world.host_.rescans.empty()) << row.what;
    EXPECT_EQ(world.host_.rescans[0].first, row.cause) << row.what;
    EXPECT_EQ(world.host_.rescans[0].second, row.directory) << row.what;
    EXPECT_EQ(world.host_.differences(), "") << row.what;
  }
}

// A change on the way to a files directory is followed: the base gets a
// pass, with a line that says why, and the listing is what a full pass
// makes it; a path that leads nowhere now is passed over as a run passes
// over it (its note says it is not there).
TEST(WatchTheWay, AChangeOnTheWayIsFollowedWithALine) {
  struct Row {
    const char* what;
    std::function<void(World&)> happen;
    RescanCause cause;
  };
  auto copy = [](World& w, const std::string& from, const std::string& to) {
    w.watcher_.makeDirectory(to + "/f2");
    w.filesIn(to + "/f2") = w.filesIn(from + "/f2");
    w.filesIn(to + "/f2")["A"] = ++w.version_;
  };
  for (const Row& row : {
           Row{"moved away", [](World& w) { w.watcher_.rename("/h/n", "/h/gone"); },
               RescanCause::pathChanged},
           Row{"moved away and replaced by a copy, then a file added there",
               [&](World& w) {
                 w.watcher_.rename("/h/n", "/h/n.old");
                 copy(w, "/h/n.old", "/h/n");
                 w.addFile("/h/n/f2", "B");
               },
               RescanCause::pathChanged},
           Row{"a link on the way re-pointed",
               [&](World& w) {
                 copy(w, "/h/n", "/h/m");
                 w.watcher_.makeLink("/h/l", "m");
               },
               RescanCause::pathChanged},
           Row{"a file system mounted on the way",
               [&](World& w) {
                 w.watcher_.mount("/h/n");
                 w.watcher_.makeDirectory("/h/n/f2");
                 w.filesIn("/h/n/f2")["A"] = ++w.version_;
               },
               RescanCause::mounted},
       }) {
    World world;
    world.watcher_.makeDirectory("/h/n/f2");
    world.filesIn("/h/n/f2")["A"] = ++world.version_;
    world.watcher_.makeLink("/h/l", "n");
    world.host_.fbases.push_back({"/h/l/f2", "B0.DIR", 0});
    world.host_.listings["B0.DIR"] = {{"A", "B"}, {0, 0}, 0};
    world.makeCore();
    world.core_->start();
    ASSERT_TRUE(world.runFor(10));
    ASSERT_EQ(world.host_.listings["B0.DIR"].stored[0], 1) << row.what;
    int passes = world.host_.passes;
    world.host_.rescans.clear();
    row.happen(world);
    ASSERT_TRUE(world.runFor(100)) << row.what;
    EXPECT_GT(world.host_.passes, passes) << row.what;
    ASSERT_FALSE(world.host_.rescans.empty()) << row.what;
    EXPECT_EQ(world.host_.rescans[0].first, row.cause) << row.what;
    EXPECT_EQ(world.host_.rescans[0].second, "/h/l/f2") << row.what;
    EXPECT_EQ(world.host_.differences(), "") << row.what;
    // And what comes now in the directory the path leads to is seen.
    world.addFile("/h/l/f2", "A");
    ASSERT_TRUE(world.runFor(100)) << row.what;
    EXPECT_EQ(world.host_.differences(), "") << row.what;
  }
}

// A rescan (SIGHUP, the audit, a loss of everything) watches every
// directory again, and a watch whose path still leads to its directory is
// kept: none ends, so the system queues nothing for ends of watches.
TEST(WatchTheWay, ARescanKeepsTheWatchesThatStillLeadToTheirDirectories) {
  World world;
  for (int b = 0; b < 20; ++b) {
    std::string directory = "/h/d/f" + std::to_string(b);
    world.watcher_.makeDirectory(directory);
    world.host_.fbases.push_back({directory, "B" + std::to_string(b) + ".DIR", 0});
    world.host_.listings["B" + std::to_string(b) + ".DIR"] = {{"A"}, {0}, 0};
  }
  world.makeCore();
  world.core_->start();
  ASSERT_TRUE(world.runFor(10));
  std::size_t watches = world.watcher_.watches();
  int ended = world.watcher_.watchesEnded();
  world.core_->reloadAndRescan();
  ASSERT_TRUE(world.runFor(100));
  world.watcher_.loseNext(1, FakeChangeWatcher::Loss::all);
  world.addFile("/h/d/f3", "A");
  ASSERT_TRUE(world.runFor(100));
  EXPECT_EQ(world.watcher_.watchesEnded(), ended);
  EXPECT_EQ(world.watcher_.watches(), watches);
  EXPECT_EQ(world.host_.differences(), "");
}

// More directories than the system will watch: told once, with the limit
// named and the count, when it starts to hold and when it ends; not at
// every interval.
TEST(WatchTheWay, ALimitOfWatchesIsToldOnceWhenItStartsAndWhenItEnds) {
  World world;
  for (int b = 0; b < 6; ++b) {
    std::string directory = "/h/f" + std::to_string(b);
    world.watcher_.makeDirectory(directory);
    world.host_.fbases.push_back({directory, "B" + std::to_string(b) + ".DIR", 0});
    world.host_.listings["B" + std::to_string(b) + ".DIR"] = {{"A"}, {0}, 0};
  }
  world.watcher_.limitWatches(4);
  world.makeCore();
  world.core_->start();
  ASSERT_TRUE(world.runFor(3 * world.settings_.pollIntervalMs));
  auto limits = [&] {
    std::vector<support::WatchLimit> changes;
    for (const WatchCounts& counts : world.host_.told)
      if (changes.empty() ? !counts.limit.limit.empty() : counts.limit != changes.back())
        changes.push_back(counts.limit);
    return changes;
  };
  ASSERT_EQ(limits().size(), 1u);
  EXPECT_EQ(limits()[0].limit, "fs.inotify.max_user_watches is 4");
  EXPECT_EQ(limits()[0].directories, 4u);  // "/", "/h" and six files directories: 8
  world.watcher_.limitWatches(0);
  world.addFile("/h/f0", "A");
  ASSERT_TRUE(world.runFor(100));
  ASSERT_EQ(limits().size(), 2u);
  EXPECT_EQ(limits()[1].directories, 0u);
  EXPECT_EQ(world.host_.differences(), "");
}

}  // namespace
}  // namespace stampwel
