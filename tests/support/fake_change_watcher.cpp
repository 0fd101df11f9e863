/*
 * Keeps a tree of numbered nodes for directories and links, and turns what a test does to it into
 * events for the watches on the nodes concerned. Paths are looked up by resolve, which follows
 * links and enters mounts; the changing methods then edit the tree and report through queue, which
 * may put a loss in an event's place. readEvents hands out queue_ from its front. Watches hold
 * node numbers, not paths, and numbers are not used again, so a watch cannot pass to a new
 * directory that takes an old one's name.
 */
#include "fake_change_watcher.h"

#include <algorithm>

#include "system/dos_errors.h"

namespace testing_support {

using support::ChangeEvent;

namespace {

// "a/b" gives "a", "/a" gives "/", and a bare "a" gives ".", the root of the relative tree.
std::string parentOf(const std::string& path) {
  std::size_t cut = path.rfind('/');
  if (cut == std::string::npos) return ".";
  return cut == 0 ? "/" : path.substr(0, cut);
}
std::string nameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// "/a//./b" gives a and b; ".." stays in as a part, for resolve to act on.
std::vector<std::string> partsOf(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t end = std::min(path.find('/', at), path.size());
    std::string part = path.substr(at, end - at);
    if (!part.empty() && part != ".") parts.push_back(part);
    at = end + 1;
  }
  return parts;
}

}  // namespace

FakeChangeWatcher::FakeChangeWatcher(std::uint32_t seed) : random_(seed) {
  root_ = makeNode(-1, "/");
  current_ = makeNode(-1, ".");
}

// Overwrites the parent's entry for `name` without ending what was there, so callers clear an old
// entry first.
int FakeChangeWatcher::makeNode(int parent, const std::string& name) {
  int id = nextNode_++;
  nodes_[id] = Node{parent, name, false, {}, {}};
  if (parent >= 0) nodes_[parent].children[name] = id;
  return id;
}

// An empty stack, which unmount leaves behind, counts as no mount.
int FakeChangeWatcher::entered(int node) const {
  for (auto found = mounts_.find(node); found != mounts_.end() && !found->second.empty();
       found = mounts_.find(node))
    node = found->second.back();
  return node;
}

int FakeChangeWatcher::resolve(const std::string& path, bool followLast, int depth) const {
  // The depth limit ends links that lead to each other in a circle: they count as leading nowhere.
  if (path.empty() || depth > 16) return -1;
  int node = path[0] == '/' ? root_ : current_;
  std::vector<std::string> parts = partsOf(path);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    node = entered(node);
    const Node& here = nodes_.at(node);
    if (parts[i] == "..") {
      // At "/" and "." there is no parent, so ".." stays where it is.
      if (here.parent >= 0) node = here.parent;
      continue;
    }
    auto child = here.children.find(parts[i]);
    if (child == here.children.end()) return -1;
    int next = child->second;
    const Node& found = nodes_.at(next);
    if (found.link && (i + 1 < parts.size() || followLast)) {
      // A relative target starts at the directory that holds the link: /a/l pointing to b is
      // looked up as /a/b.
      std::string target =
          found.target[0] == '/' ? found.target : pathOf(node) + "/" + found.target;
      next = resolve(target, true, depth + 1);
      if (next < 0) return -1;
    }
    node = next;
  }
  if (!followLast && !parts.empty()) return node;  // the name itself, not what is mounted there
  return nodes_.at(node).link ? node : entered(node);
}

// Climbs from each covered directory to its root: with a mount on /a/b, /a/b, /a and / are all
// busy.
bool FakeChangeWatcher::busy(int node) const {
  for (const auto& [under, stack] : mounts_) {
    if (stack.empty()) continue;
    for (int at = under; at >= 0; at = nodes_.count(at) ? nodes_.at(at).parent : -1)
      if (at == node) return true;
  }
  return false;
}

std::string FakeChangeWatcher::pathOf(int node) const {
  if (node == root_) return "/";
  if (node == current_) return ".";
  const Node& here = nodes_.at(node);
  std::string parent = pathOf(here.parent);
  if (parent == ".") return here.name;
  return parent == "/" ? "/" + here.name : parent + "/" + here.name;
}

int FakeChangeWatcher::directoryId(const std::string& path) const {
  int node = resolve(path);
  return node >= 0 && !nodes_.at(node).link ? node : -1;
}

std::string FakeChangeWatcher::whereLeads(const std::string& path) {
  int node = directoryId(path);
  return node < 0 ? std::string() : pathOf(node);
}

std::uint16_t FakeChangeWatcher::addWatch(const std::string& path, WatchId& watch, bool& polled) {
  polled = false;
  // Refusal goes by the exact text of the path, before any lookup; another spelling of the same
  // directory is still watched.
  if (refused_.count(path)) return support::kGeneralFailure;
  int node = directoryId(path);
  if (node < 0) return support::kPathNotFound;
  for (auto& [id, existing] : watches_)
    if (existing.node == node) {
      ++existing.count;
      watch = id;
      return support::kNoError;
    }
  watch = nextWatch_++;
  watches_[watch] = {node, 1};
  return support::kNoError;
}

// An unknown id is ignored, since drop or rename may have ended the watch already. Its queued
// events go only with the last count; reports with watch -1 stay.
void FakeChangeWatcher::removeWatch(WatchId watch) {
  auto found = watches_.find(watch);
  if (found == watches_.end() || --found->second.count > 0) return;
  watches_.erase(found);
  ++ended_;
  std::erase_if(queue_, [watch](const ChangeEvent& event) { return event.watch == watch; });
}

support::WatchLimit FakeChangeWatcher::limit() const {
  // With a limit of 2 and 5 directories watched, the first value is 3, the number over the limit.
  if (watchLimit_ == 0 || watches_.size() <= watchLimit_) return {};
  return {watches_.size() - watchLimit_,
          "fs.inotify.max_user_watches is " + std::to_string(watchLimit_)};
}

// A lost event is replaced, not left out, so one entry is queued either way and each loss uses up
// one of toLose_.
void FakeChangeWatcher::queue(ChangeEvent event) {
  if (toLose_ > 0) {
    --toLose_;
    ++lossReports_;
    if (lossScope_ == Loss::perWatch && event.kind != ChangeEvent::Kind::gone)
      event = {ChangeEvent::Kind::lost, event.watch, {}};
    else
      event = {ChangeEvent::Kind::lostAll, -1, {}};
  }
  queue_.push_back(std::move(event));
}

void FakeChangeWatcher::reportTo(int node, const std::string& name, ChangeEvent::Kind kind) {
  for (const auto& [id, watch] : watches_)
    if (watch.node == node) queue({kind, id, name});
}

// Only the event is made; the tree stays as it is, and `name` need not be in it.
void FakeChangeWatcher::report(const std::string& directory, const std::string& name,
                               ChangeEvent::Kind kind) {
  int node = directoryId(directory);
  if (node >= 0) reportTo(node, name, kind);
}

// The caller first takes the node out of its parent's children or its mount stack, as this does
// not. All nodes below, mounted ones too, are collected before the first is erased, because the
// search reads the nodes. Links are not followed, so what they point to stays.
void FakeChangeWatcher::drop(int node) {
  std::vector<int> below = {node};
  for (std::size_t i = 0; i < below.size(); ++i) {
    for (const auto& [name, child] : nodes_.at(below[i]).children) below.push_back(child);
    if (auto mounted = mounts_.find(below[i]); mounted != mounts_.end())
      below.insert(below.end(), mounted->second.begin(), mounted->second.end());
  }
  for (int gone : below) {
    for (auto it = watches_.begin(); it != watches_.end();) {
      if (it->second.node != gone) {
        ++it;
        continue;
      }
      queue({ChangeEvent::Kind::gone, it->first, {}});
      it = watches_.erase(it);
    }
    mounts_.erase(gone);
    nodes_.erase(gone);
  }
}

void FakeChangeWatcher::makeDirectory(const std::string& path) {
  if (partsOf(path).empty()) return;
  std::string parentPath = parentOf(path);
  // Recursion ends at "/" or ".", which are always there: /a/b in an empty tree first makes and
  // reports /a.
  if (!exists(parentPath)) makeDirectory(parentPath);
  int parent = directoryId(parentPath);
  if (parent < 0) return;  // a link that leads nowhere is in the way, as mkdir -p finds
  std::string name = nameOf(path);
  if (auto old = nodes_.at(parent).children.find(name); old != nodes_.at(parent).children.end()) {
    if (nodes_.at(old->second).link || busy(old->second)) return;
    // Copied because erasing the entry ends `old`. The old directory's watches report gone before
    // the parent's watch hears of removed and then added.
    int replaced = old->second;
    nodes_.at(parent).children.erase(old);
    drop(replaced);
    reportTo(parent, name, ChangeEvent::Kind::removed);
  }
  makeNode(parent, name);
  reportTo(parent, name, ChangeEvent::Kind::added);
}

void FakeChangeWatcher::removeDirectory(const std::string& path) {
  // The last link is not followed, so a link is removed itself and its target stays.
  int node = resolve(path, false);
  if (node < 0 || node == root_ || node == current_ || busy(node)) return;
  int parent = nodes_.at(node).parent;
  std::string name = nodes_.at(node).name;
  if (nodes_.at(parent).children.count(name) == 0) return;  // a mounted file system's root
  nodes_.at(parent).children.erase(name);
  drop(node);
  reportTo(parent, name, ChangeEvent::Kind::removed);
}

void FakeChangeWatcher::rename(const std::string& from, const std::string& to) {
  int node = resolve(from, false);
  int target = directoryId(parentOf(to));
  if (node < 0 || target < 0 || node == root_ || node == current_ || busy(node)) return;
  int parent = nodes_.at(node).parent;
  std::string oldName = nodes_.at(node).name;
  if (nodes_.at(parent).children.count(oldName) == 0) return;  // a mount point
  // Not into itself.
  for (int at = target; at >= 0; at = nodes_.at(at).parent)
    if (at == node) return;
  std::string newName = nameOf(to);
  if (auto old = nodes_.at(target).children.find(newName); old != nodes_.at(target).children.end()) {
    // Renaming a directory to its own name does nothing, and a replaced one must have no mount on
    // or below it.
    if (old->second == node || busy(old->second)) return;
    int replaced = old->second;
    nodes_.at(target).children.erase(old);
    drop(replaced);
  }
  nodes_.at(parent).children.erase(oldName);
  reportTo(parent, oldName, ChangeEvent::Kind::removed);
  // The node keeps its number and children, so watches on directories below it go on, and pathOf
  // gives their new paths.
  nodes_.at(node).parent = target;
  nodes_.at(node).name = newName;
  nodes_.at(target).children[newName] = node;
  // The directory's own watch ends, as the system's watcher ends one whose
  // directory moved.
  for (auto it = watches_.begin(); it != watches_.end();) {
    if (it->second.node != node) {
      ++it;
      continue;
    }
    queue({ChangeEvent::Kind::gone, it->first, {}});
    it = watches_.erase(it);
  }
  reportTo(target, newName, ChangeEvent::Kind::added);
}

void FakeChangeWatcher::makeLink(const std::string& path, const std::string& target) {
  int parent = directoryId(parentOf(path));
  if (parent < 0) return;
  std::string name = nameOf(path);
  if (auto old = nodes_.at(parent).children.find(name); old != nodes_.at(parent).children.end()) {
    if (!nodes_.at(old->second).link) return;  // ln -sfn over a directory puts it inside
    int replaced = old->second;
    nodes_.at(parent).children.erase(old);
    // A plain erase is enough: a link has no children, and directoryId never gives one to
    // addWatch.
    nodes_.erase(replaced);
  }
  int link = makeNode(parent, name);
  nodes_.at(link).link = true;
  nodes_.at(link).target = target;
  reportTo(parent, name, ChangeEvent::Kind::added);
}

void FakeChangeWatcher::mount(const std::string& path) {
  int covered = directoryId(path);
  if (covered < 0) return;
  int root = nextNode_++;
  // The new root copies the covered directory's parent and name, so for a mount on /m pathOf gives
  // /m and /m/.. leads to /. It is not among the parent's children: only mounts_ leads to it.
  nodes_[root] = Node{nodes_.at(covered).parent, nodes_.at(covered).name, false, {}, {}};
  // The directory found there is the base of the stack, not what is on top.
  int base = covered;
  for (auto& [under, stack] : mounts_)
    if (!stack.empty() && stack.back() == covered) base = under;
  mounts_[base].push_back(root);
  // Goes past queue, so a mount report is never lost and uses up none of toLose_.
  queue_.push_back({ChangeEvent::Kind::mounts, -1, path});
}

void FakeChangeWatcher::unmount(const std::string& path) {
  int top = directoryId(path);
  for (auto& [under, stack] : mounts_) {
    if (stack.empty() || stack.back() != top) continue;
    stack.pop_back();
    drop(top);
    queue_.push_back({ChangeEvent::Kind::mounts, -1, path});
    // Returns at once, since drop may have erased entries of the map being walked.
    return;
  }
}

void FakeChangeWatcher::readEvents(int timeoutMs, std::vector<ChangeEvent>& events) {
  ++reads_;
  if (queue_.empty()) {
    // From 100 with horizon 150, a wait of 80 ends at 150, not 180; a negative timeout goes
    // straight to the horizon. The clock never goes back, even when the horizon is behind it.
    std::int64_t until = timeoutMs < 0 ? horizon_ : std::min(horizon_, now_ + timeoutMs);
    now_ = std::max(now_, until);
    return;
  }
  // Some of what is queued: a reader that takes events in pieces.
  std::size_t count = 1 + random_() % queue_.size();
  events.insert(events.end(), queue_.begin(), queue_.begin() + static_cast<long>(count));
  queue_.erase(queue_.begin(), queue_.begin() + static_cast<long>(count));
}

}  // namespace testing_support
