#include "file_lookup.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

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
  if (info.kind != support::FileKind::regular) return false;
  auto seconds = static_cast<std::time_t>(info.modifiedSeconds);
  std::tm local{};
  if (localtime_r(&seconds, &local) == nullptr) return false;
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

FileLookup::FileLookup(support::FileSystem& fs) : fs_(fs) {
  // Read the time zone once; localtime_r does not look at it again.
  tzset();
}

FileLookup::~FileLookup() { startBase(); }

void FileLookup::startBase() {
  for (auto& directory : directories_)
    if (directory->fd >= 0) fs_.closeFile(directory->fd);
  directories_.clear();
}

FileLookup::Directory& FileLookup::directoryFor(std::string_view dosPath) {
  for (auto it = directories_.rbegin(); it != directories_.rend(); ++it)
    if ((*it)->dosPath == dosPath) return **it;
  if (directories_.size() == kDirectoriesKept) {
    if (directories_.front()->fd >= 0) fs_.closeFile(directories_.front()->fd);
    directories_.erase(directories_.begin());
  }
  auto directory = std::make_unique<Directory>();
  directory->dosPath = dosPath;
  std::string hostPath;
  if (support::resolveDosDirectory(fs_, dosPath, hostPath) == 0)
    fs_.openDirectory(hostPath.empty() ? "." : hostPath, directory->fd);
  directories_.push_back(std::move(directory));
  return *directories_.back();
}

void FileLookup::list(Directory& directory) {
  directory.listed = true;
  if (fs_.listDirectory(directory.fd, directory.names) != 0) directory.names.clear();
  const std::vector<std::string>& names = directory.names;
  directory.byFoldedName.reserve(names.size());
  bool anyVariants = false;
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto [group, added] = directory.byFoldedName.try_emplace(foldedCopy(names[i]), NameGroup{i, false});
    if (added) continue;
    anyVariants = group->second.variants = true;
    if (names[i] < names[group->second.smallest]) group->second.smallest = i;
  }
  // Where names differ only in case, an exact match must win.
  if (anyVariants)
    for (std::size_t i = 0; i < names.size(); ++i)
      if (directory.byFoldedName.find(foldedCopy(names[i]))->second.variants)
        directory.exactVariants.emplace(names[i], i);
}

bool FileLookup::regularFileTime(const Directory& directory, const char* name,
                                 PackedDateTime& packed) {
  support::FileInfo info;
  return fs_.infoAt(directory.fd, name, info) == 0 && packIfRegular(info, packed);
}

bool FileLookup::findByPattern(Directory& directory, std::string_view pattern,
                               PackedDateTime& packed) {
  if (!directory.listed) list(directory);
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
  Directory& directory = directoryFor(dosDirectory);
  if (directory.fd < 0) return false;
  if (name.find_first_of("*?") != std::string_view::npos)
    return findByPattern(directory, name, packed);

  NameBuffers buffers(name);
  if (!directory.listed) {
    // Names stored exactly as on disk need no listing at all.
    support::FileInfo info;
    int error = fs_.infoAt(directory.fd, buffers.exact, info);
    if (error != ENOENT) return error == 0 && packIfRegular(info, packed);
    list(directory);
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
