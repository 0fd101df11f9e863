// A watcher for tests, with directories of its own and a clock of its own:
// a tree of directories and symbolic links under "/" (and under ".", the
// current directory), on which file systems can be mounted. The test says
// what happens where, and the fake queues what a system would report to the
// watches of the directories concerned, losing the events the test says it
// should, as a flood would. Every event it loses it replaces by a loss
// report (for that watch or for all), as a system that overflows does. A
// watch is on a directory, not a path: it follows the directory when it is
// renamed (and reports gone, as the system's watcher does on a move of its
// own directory), sees nothing of a file system mounted over it, and a
// second addWatch of a path that leads to the same directory gives the same
// watch. A wait with nothing queued moves its clock on, up to the horizon
// the test sets.
#pragma once

#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "watch/change_watcher.h"

namespace testing_support {

class FakeChangeWatcher final : public support::ChangeWatcher {
 public:
  explicit FakeChangeWatcher(std::uint32_t seed = 1);

  std::uint16_t addWatch(const std::string& path, WatchId& watch, bool& polled) override;
  void removeWatch(WatchId watch) override;
  void readEvents(int timeoutMs, std::vector<support::ChangeEvent>& events) override;
  std::string whereLeads(const std::string& path) override;
  support::WatchLimit limit() const override;

  // Makes the directory, and those on the way that are not there. One made
  // where there is one already replaces it: another directory under the
  // same path, whose old watches end.
  void makeDirectory(const std::string& path);
  // Removes the directory (or link) at `path` and everything below it;
  // nothing where a file system is mounted there or below.
  void removeDirectory(const std::string& path);
  // `mv from to`: the directory (or link) moves with all below it; one at
  // `to` is replaced.
  void rename(const std::string& from, const std::string& to);
  // `ln -sfn target path`: a symbolic link made or re-pointed.
  void makeLink(const std::string& path, const std::string& target);
  // A new, empty file system mounted at `path`, or the last one there unmounted.
  void mount(const std::string& path);
  void unmount(const std::string& path);
  // Whether `path` leads to a directory, and which (a number that stays
  // with the directory wherever it moves; -1 when not there).
  bool exists(const std::string& path) const { return directoryId(path) >= 0; }
  int directoryId(const std::string& path) const;
  // Something happened to `name` in the directory `directory` leads to.
  void report(const std::string& directory, const std::string& name,
              support::ChangeEvent::Kind kind);
  // addWatch on `path` fails as a system that will not watch it does.
  void refuse(const std::string& path) { refused_.insert(path); }
  void accept(const std::string& path) { refused_.erase(path); }
  // More than `watches` directories watched are compared instead, as the
  // system's watcher does when it reaches its limit (0: no limit).
  void limitWatches(std::size_t watches) { watchLimit_ = watches; }
  // The next `count` events are lost, each reported as a loss of its watch
  // (a lost end of a watch always as a loss of all) or of all, as `scope`
  // says (a system's buffer per directory, or its one queue).
  enum class Loss { perWatch, all };
  void loseNext(int count, Loss scope) {
    toLose_ = count;
    lossScope_ = scope;
  }

  std::int64_t now() const { return now_; }
  void setHorizon(std::int64_t horizon) { horizon_ = horizon; }
  bool hasQueued() const { return !queue_.empty(); }
  std::size_t watches() const { return watches_.size(); }
  int lossReports() const { return lossReports_; }
  int reads() const { return reads_; }       // calls of readEvents
  int watchesEnded() const { return ended_; }  // by removeWatch, the last count gone

 private:
  struct Node {
    int parent = -1;  // -1: a root
    std::string name;
    bool link = false;
    std::string target;
    std::map<std::string, int> children;
  };
  struct Watch {
    int node;
    int count;
  };
  // The node `path` leads to, links followed (the last one too when
  // `followLast`), mounts entered; -1 when not there.
  int resolve(const std::string& path, bool followLast = true, int depth = 0) const;
  int entered(int node) const;  // the root of what is mounted there, if anything
  // Whether a file system is mounted on the node or below it: it cannot be
  // removed or renamed then.
  bool busy(int node) const;
  std::string pathOf(int node) const;
  int makeNode(int parent, const std::string& name);
  // Ends the watches of `node` and all below it, and forgets them.
  void drop(int node);
  void queue(support::ChangeEvent event);
  void reportTo(int node, const std::string& name, support::ChangeEvent::Kind kind);

  std::mt19937 random_;
  std::int64_t now_ = 0;
  std::int64_t horizon_ = 0;
  int toLose_ = 0;
  Loss lossScope_ = Loss::all;
  int lossReports_ = 0;
  int reads_ = 0;
  int ended_ = 0;
  std::size_t watchLimit_ = 0;
  int nextNode_ = 0;
  int root_ = -1;
  int current_ = -1;
  WatchId nextWatch_ = 1;
  std::map<int, Node> nodes_;
  std::map<int, std::vector<int>> mounts_;  // covered node -> what is mounted there, last on top
  std::set<std::string> refused_;
  std::map<WatchId, Watch> watches_;
  std::vector<support::ChangeEvent> queue_;
};

}  // namespace testing_support
