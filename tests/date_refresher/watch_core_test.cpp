// The watch core against a fake watcher and a model host: files with
// versions in a few directories, listings whose entries name them (exactly,
// by folding, or by a wildcard), and FBASES.DAT. The model's writer does
// what the real one promises: a full pass stores, for every entry whose file
// is found, the file's version; refreshing names does the same for the
// entries that could name one of them. After every quiet moment each
// listing must be what one full pass would make it.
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
    auto found = files.find(directory);
    if (found == files.end() || !watcher_.exists(directory)) return 0;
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
  void passBase(std::size_t base) override {
    ++passes;
    ++passesOf[base];
    refresh(base, [](const std::string&) { return true; });
  }
  void refreshNames(std::size_t base, const std::vector<ChangedName>& names) override {
    ++refreshes;
    refresh(base, [&](const std::string& entry) {
      return std::any_of(names.begin(), names.end(), [&](const ChangedName& changed) {
        return changed.directory == seen[base].filesDirectory && couldName(entry, changed.name);
      });
    });
  }
  void rescanning(RescanCause cause, const std::string& directory) override {
    rescans.emplace_back(cause, directory);
  }
  ListingStamp listingStamp(std::size_t base) override {
    ListingStamp stamp;
    stamp.exists = true;
    stamp.modified = listings[seen[base].listing].writes;
    return stamp;
  }

  // A store, as the real writer's: the listing's time moves and its
  // directory reports it.
  void store(const std::string& listingName, std::size_t entry, int version) {
    ModelListing& listing = listings[listingName];
    listing.stored[entry] = version;
    ++listing.writes;
    watcher_.report(kHost, listingName, ChangeEvent::Kind::changed);
  }

  std::map<std::string, std::map<std::string, int>> files;
  std::map<std::string, ModelListing> listings;
  std::vector<ModelBase> fbases;
  std::vector<ModelBase> seen;  // FBASES.DAT as the watch last read it
  int reloads = 0, passes = 0, refreshes = 0, stores = 0;
  std::vector<int> passesOf = std::vector<int>(8, 0);
  std::vector<std::pair<RescanCause, std::string>> rescans;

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
  void addFile(const std::string& directory, const std::string& name) {
    bool existed = host_.files[directory].count(name) > 0;
    host_.files[directory][name] = ++version_;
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
const std::vector<std::string> kDirectories = {"/h", "/h/f0", "/h/f1", "/h/n/f2", "/h/n/f3"};

TEST(WatchProperty, EveryChangeReachesTheListingsThroughLossesAndReplacedDirectories) {
  for (std::uint32_t round = 0; round < 60; ++round) {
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
    // No loss; losses reported per directory (as Windows does); for all (as inotify).
    bool losing = round % 3 != 0;
    auto scope = round % 3 == 1 ? FakeChangeWatcher::Loss::perWatch : FakeChangeWatcher::Loss::all;
    // Some directories there from the start, some not; one refused now and then.
    for (std::size_t d = 1; d < kDirectories.size(); ++d) {
      if (random() % 4 == 0) continue;
      if (d >= 3 && !watcher_.exists("/h/n")) watcher_.makeDirectory("/h/n");
      watcher_.makeDirectory(kDirectories[d]);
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

    for (int step = 0; step < 60; ++step) {
      const std::string& directory = kDirectories[pick(kDirectories.size())];
      switch (pick(20)) {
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
          auto& names = host_.files[directory];
          if (names.empty()) break;
          auto victim = std::next(names.begin(), static_cast<long>(pick(names.size())));
          std::string name = victim->first;
          names.erase(victim);
          watcher_.report(directory, name, ChangeEvent::Kind::removed);
          break;
        }
        case 4: {  // renamed within the directory, over another name maybe
          auto& names = host_.files[directory];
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
            host_.files.erase(directory);
            if (random() % 2 == 0) break;
          }
          std::string parent = directory.substr(0, directory.rfind('/'));
          if (!watcher_.exists(parent)) watcher_.makeDirectory(parent);
          watcher_.makeDirectory(directory);
          // Files put there before anyone could watch it.
          for (int n = 0; n < 2; ++n) host_.files[directory][kNames[pick(kNames.size())]] = ++version_;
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
  host_.files["/h/f0"]["A"] = 7;
  makeCore();
  std::int64_t started = watcher_.now();
  core_->start();
  ASSERT_TRUE(runFor(10));
  EXPECT_EQ(core_->unwatchedDirectories(), 1u);
  host_.files["/h/f0"]["A"] = 8;  // no watch: nobody tells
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
  EXPECT_EQ(core_->watchedDirectories(), 1u);  // /h, for /h/n and FBASES.DAT alike
  watcher_.makeDirectory("/h/n");
  ASSERT_TRUE(runFor(10));
  watcher_.makeDirectory("/h/n/f2");
  host_.files["/h/n/f2"]["a"] = ++version_;  // before the watch
  ASSERT_TRUE(runFor(10));
  EXPECT_EQ(host_.listings["B0.DIR"].stored[0], version_);
  EXPECT_EQ(core_->watchedDirectories(), 2u);  // /h and /h/n/f2; /h/n no longer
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
    std::vector<int> before = world.host_.passesOf;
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

TEST(ParentDirectory, OfPathsOfBothKinds) {
  struct Row {
    const char* path;
    const char* parent;
  };
  for (Row row : {Row{"/srv/host/files", "/srv/host"}, Row{"/srv/host/files/", "/srv/host"},
                  Row{"/srv", "/"}, Row{"/", ""}, Row{"files", "."}, Row{".", ""},
                  Row{"C:\\HOST\\FILES", "C:\\HOST"}, Row{"C:\\HOST", "C:\\"}, Row{"C:\\", ""},
                  Row{"a/b\\c", "a/b"}})
    EXPECT_EQ(parentDirectory(row.path), row.parent) << row.path;
}

}  // namespace
}  // namespace stampwel
