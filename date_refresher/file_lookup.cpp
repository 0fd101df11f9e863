#include "file_lookup.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "clock.h"
#include "dos_errors.h"
#include "dos_path.h"
#include "packed_date_time.h"

namespace stampwel {
namespace {

constexpr std::size_t kPathLimit = 79;

// A name, NUL-terminated, and the same with ASCII letters folded: both on the
// stack, since this runs once per entry.
struct NameBuffers {
  char exact[kPathLimit + 1];
  char folded[kPathLimit + 1];
  std::string_view foldedView;

  explicit NameBuffers(std::string_view name) {
    std::memcpy(exact, name.data(), name.size());
    exact[name.size()] = '\0';
    for (std::size_t i = 0; i < name.size(); ++i) folded[i] = support::asciiLower(name[i]);
    foldedView = {folded, name.size()};
  }
};

std::string foldedCopy(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) c = support::asciiLower(c);
  return folded;
}

bool packIfRegular(const support::FileInfo& info, PackedDateTime& packed) {
  // Hidden and system files are never an entry's file, as on DOS.
  if (info.kind != support::FileKind::regular || info.hidden || info.system) return false;
  std::tm local{};
  if (!support::localTimeOf(info.modifiedSeconds, local)) return false;
  packed = packDateTime(local);
  return true;
}

}  // namespace

bool matchesPattern(std::string_view pattern, std::string_view name) {
  // Greedy matching with one backtrack point: linear in practice.
  std::size_t p = 0, n = 0, starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || support::asciiLower(pattern[p]) == support::asciiLower(name[n]))) {
      ++p;
      ++n;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

FileLookup::FileLookup(support::FileSystem& fs) : fs_(fs) {}

FileLookup::~FileLookup() { startBase(); }

void FileLookup::startBase() {
  for (auto& directory : directories_) fs_.closeFile(directory->fd);
  directories_.clear();
}

// A directory that cannot be resolved or opened is not kept: the next entry
// tries again, so a passing failure costs one entry, not the rest of the base.
FileLookup::Directory* FileLookup::directoryFor(std::string_view dosPath) {
  for (auto it = directories_.rbegin(); it != directories_.rend(); ++it)
    if ((*it)->dosPath == dosPath) return it->get();
  std::string hostPath;
  support::FileSystem::Handle fd = -1;
  if (support::resolveDosDirectory(fs_, dosPath, hostPath) != 0 ||
      fs_.openDirectory(hostPath.empty() ? "." : hostPath, fd) != 0)
    return nullptr;
  if (directories_.size() == kDirectoriesKept) {
    fs_.closeFile(directories_.front()->fd);
    directories_.erase(directories_.begin());
  }
  auto directory = std::make_unique<Directory>();
  directory->dosPath = dosPath;
  directory->fd = fd;
  directories_.push_back(std::move(directory));
  return directories_.back().get();
}

// A directory counts as listed only once a listing succeeded.
bool FileLookup::list(Directory& directory) {
  std::vector<std::string> names;
  if (fs_.listDirectory(directory.fd, names) != 0) return false;
  directory.names = std::move(names);
  directory.listed = true;
  const std::vector<std::string>& all = directory.names;
  directory.byFoldedName.reserve(all.size());
  bool anyVariants = false;
  for (std::size_t i = 0; i < all.size(); ++i) {
    auto [group, added] = directory.byFoldedName.try_emplace(foldedCopy(all[i]), NameGroup{i, false});
    if (added) continue;
    anyVariants = group->second.variants = true;
    if (all[i] < all[group->second.smallest]) group->second.smallest = i;
  }
  // Where names differ only in case, an exact match must win.
  if (anyVariants)
    for (std::size_t i = 0; i < all.size(); ++i)
      if (directory.byFoldedName.find(foldedCopy(all[i]))->second.variants)
        directory.exactVariants.emplace(all[i], i);
  return true;
}

bool FileLookup::regularFileTime(const Directory& directory, const char* name,
                                 PackedDateTime& packed) {
  support::FileInfo info;
  return fs_.infoAt(directory.fd, name, info) == 0 && packIfRegular(info, packed);
}

bool FileLookup::findByPattern(Directory& directory, std::string_view pattern,
                               PackedDateTime& packed) {
  if (!directory.listed && !list(directory)) return false;
  const std::vector<std::string>& names = directory.names;
  if (directory.byteOrder.size() != names.size()) {
    directory.byteOrder.resize(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) directory.byteOrder[i] = i;
    std::sort(directory.byteOrder.begin(), directory.byteOrder.end(),
              [&](std::size_t a, std::size_t b) { return names[a] < names[b]; });
  }
  for (std::size_t i : directory.byteOrder)
    if (names[i][0] != '.' && matchesPattern(pattern, names[i]) &&
        regularFileTime(directory, names[i].c_str(), packed))
      return true;
  return false;
}

bool FileLookup::lookupFileTime(std::string_view path, PackedDateTime& packed) {
  path = path.substr(0, std::min(path.find('\0'), kPathLimit));
  auto [dosDirectory, name] = support::splitLastSegment(path);
  if (name.empty() || name[0] == '.') return false;  // no name, or a hidden one
  Directory* found = directoryFor(dosDirectory);
  if (found == nullptr) return false;
  Directory& directory = *found;
  if (name.find_first_of("*?") != std::string_view::npos)
    return findByPattern(directory, name, packed);

  NameBuffers buffers(name);
  if (!directory.listed) {
    // Names stored exactly as on disk need no listing at all.
    support::FileInfo info;
    std::uint16_t error = fs_.infoAt(directory.fd, buffers.exact, info);
    if (error != support::kFileNotFound) return error == 0 && packIfRegular(info, packed);
    if (!list(directory)) return false;
  }
  auto group = directory.byFoldedName.find(buffers.foldedView);
  if (group == directory.byFoldedName.end()) return false;
  std::size_t index = group->second.smallest;
  if (group->second.variants)
    if (auto exact = directory.exactVariants.find(name); exact != directory.exactVariants.end())
      index = exact->second;
  return regularFileTime(directory, directory.names[index].c_str(), packed);
}

}  // namespace stampwel
