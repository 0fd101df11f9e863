// A watcher for tests, with directories of its own and a clock of its own:
// the test says what happens in which directory, and the fake queues what
// a system would report to the watches on that directory, losing the events
// the test says it should, as a flood would. Every event it loses it
// replaces by a loss report (for that watch or for all), as a system that
// overflows does. A wait with nothing
// queued moves its clock on, up to the horizon the test sets.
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
  explicit FakeChangeWatcher(std::uint32_t seed = 1) : random_(seed) {}

  std::uint16_t addWatch(const std::string& path, WatchId& watch, bool& polled) override;
  void removeWatch(WatchId watch) override;
  void readEvents(int timeoutMs, std::vector<support::ChangeEvent>& events) override;

  // The directories there are; a new one is another directory than any
  // before under its path, and what the old one's watches see ends.
  void makeDirectory(const std::string& path);
  void removeDirectory(const std::string& path);
  bool exists(const std::string& path) const { return incarnation_.count(path) > 0; }
  // Something happened to `name` in `directory`.
  void report(const std::string& directory, const std::string& name,
              support::ChangeEvent::Kind kind);
  // addWatch on `path` fails as a system out of watches does.
  void refuse(const std::string& path) { refused_.insert(path); }
  void accept(const std::string& path) { refused_.erase(path); }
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
  int reads() const { return reads_; }  // calls of readEvents

 private:
  struct Watch {
    std::string path;
    int incarnation;
  };
  void queue(support::ChangeEvent event);

  std::mt19937 random_;
  std::int64_t now_ = 0;
  std::int64_t horizon_ = 0;
  int toLose_ = 0;
  Loss lossScope_ = Loss::all;
  int lossReports_ = 0;
  int reads_ = 0;
  int nextIncarnation_ = 1;
  WatchId nextWatch_ = 1;
  std::map<std::string, int> incarnation_;
  std::set<std::string> refused_;
  std::map<WatchId, Watch> watches_;
  std::vector<support::ChangeEvent> queue_;
};

}  // namespace testing_support
