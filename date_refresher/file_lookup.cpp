#include "file_lookup.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "text/code_page_437.h"
#include "system/dos_errors.h"
#include "files/dos_path.h"
#include "text/folded_names.h"
#include "text/short_string.h"

namespace stampwel {
namespace {

constexpr std::size_t kPathLimit = 79;

// Hidden and system files are never an entry's file, as on DOS.
bool visible(const support::FileInfo& info) { return !info.hidden && !info.system; }

// The directory a lookup takes for a plain name joined to `filesPath`.
std::string directoryOfPlainNames(std::string_view filesPath) {
  support::WorkString path(filesPath);
  path.append("X");
  return std::string(support::splitLastSegment(path.view().substr(0, kPathLimit)).directory);
}

// Greedy matching with one backtrack point: linear in practice. `same`
// compares one character of the pattern with one of the name.
template <typename Text, typename Same>
bool matchesGreedily(const Text& pattern, const Text& name, Same same) {
  std::size_t p = 0, n = 0, starP = Text::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || same(pattern[p], name[n]))) {
      ++p;
      ++n;
    } else if (starP != Text::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

bool matchesPattern(std::string_view pattern, std::string_view name) {
  // Byte by byte with ASCII letters folded, as ever: what matched so stays.
  if (matchesGreedily(pattern, name,
                      [](char a, char b) { return support::asciiLower(a) == support::asciiLower(b); }))
    return true;
  if (support::isAscii(pattern) && support::isAscii(name)) return false;
  // Character by character, both folded.
  std::u32string patternText = support::storedNameText(pattern);
  std::u32string nameText = support::diskNameText(name);
  support::foldCase(patternText);
  support::foldCase(nameText);
  return matchesGreedily(patternText, nameText, [](char32_t a, char32_t b) { return a == b; });
}

FileLookup::FileLookup(support::FileSystem& fs) : fs_(fs) {}

FileLookup::~FileLookup() {
  for (auto& directory : directories_) closeWhenListed(*directory);
  for (Readied& readied : readied_) closeWhenListed(*readied.directory);
}

void FileLookup::closeDirectory(Directory& directory) {
  if (!directory.absent && !directory.byPath) fs_.closeFile(directory.fd);
}

std::vector<std::string> FileLookup::takeLinksFound() {
  std::lock_guard lock(mutex_);
  return std::exchange(linksFound_, {});
}

void FileLookup::knowDirectory(std::string_view filesPath, std::string hostPath) {
  auto directory = std::make_unique<Directory>();
  directory->dosPath = directoryOfPlainNames(filesPath);
  directory->fd = support::FileSystem::kCurrentDirectory;
  directory->hostPath = hostPath.empty() ? "." : std::move(hostPath);
  directory->byPath = true;
  std::lock_guard lock(mutex_);
  directories_.push_back(std::move(directory));
}

const char* FileLookup::place(const Directory& directory, const char* name,
                              std::string& joined) const {
  if (!directory.byPath) return name;
  joined = support::joinHostPath(directory.hostPath, name);
  return joined.c_str();
}

void FileLookup::closeWhenListed(Directory& directory) {
  std::lock_guard wait(directory.listing);
  closeDirectory(directory);
}

void FileLookup::endBase() {
  for (auto& directory : directories_) closeWhenListed(*directory);
  std::lock_guard lock(mutex_);
  directories_.clear();
  ++base_;
}

void FileLookup::startBase(std::uint32_t number) {
  for (auto& directory : directories_) closeWhenListed(*directory);
  directories_.clear();
  std::lock_guard lock(mutex_);
  std::vector<Readied> later;
  for (Readied& readied : readied_) {
    if (readied.base == number) {
      directories_.push_back(std::move(readied.directory));
    } else if (readied.base > number) {
      later.push_back(std::move(readied));
    } else if (readied.directory->listing.try_lock()) {  // readied too late
      readied.directory->listing.unlock();
      closeDirectory(*readied.directory);
    } else {
      later.push_back(std::move(readied));  // still being listed: closed at a later start
    }
  }
  readied_ = std::move(later);
  started_ = std::uint64_t{number} + 1;
  ++base_;
}

std::unique_ptr<FileLookup::Directory> FileLookup::openDirectory(std::string_view dosPath) {
  std::string hostPath;
  support::FileSystem::Handle fd;
  std::string_view missing;
  bool shownMissing = false;
  std::uint16_t error =
      support::resolveDosDirectoryPart(fs_, dosPath, hostPath, missing, shownMissing);
  if (error == 0) error = fs_.openDirectory(hostPath.empty() ? "." : hostPath, fd);
  // A directory its parent's listing shows is not there is remembered so for
  // the base: finding that out lists every directory on the way, which each
  // entry would repeat. A call that failed on the way is tried again.
  if (error != 0 && !shownMissing) return nullptr;
  auto directory = std::make_unique<Directory>();
  directory->dosPath = dosPath;
  directory->fd = fd;
  directory->absent = error != 0;
  directory->hostPath = hostPath.empty() ? "." : hostPath;
  return directory;
}


bool FileLookup::listedFor(std::string_view filesPath) {
  std::string dosDirectory = directoryOfPlainNames(filesPath);
  std::lock_guard lock(mutex_);
  for (auto& directory : directories_)
    if (directory->dosPath == dosDirectory) return directory->listed.load();
  return false;
}

void FileLookup::readyBase(std::uint32_t number, std::string_view filesPath, bool listed) {
  std::unique_ptr<Directory> directory = openDirectory(directoryOfPlainNames(filesPath));
  if (!directory) return;  // the base's own lookups try again
  Directory& readied = *directory;
  // Held until the listing is made: should its base start first, its
  // lookups wait for this listing instead of making their own.
  std::unique_lock listing(readied.listing, std::defer_lock);
  if (listed) listing.lock();
  {
    std::lock_guard lock(mutex_);
    if (std::uint64_t{number} < started_) {  // its base has started: of no use now
      closeDirectory(readied);
      return;
    }
    readied_.push_back(Readied{number, std::move(directory)});
  }
  if (listed && !readied.absent) listLocked(readied);
}

void FileLookup::setOpenListing(const support::FileInfo& listing) {
  listingVolume_ = listing.volume;
  listingFileId_ = listing.fileId;
  listingSize_ = listing.size;
}

// Whether a file found is the listing being written, by its volume and file
// number. Where a lookup gives no number (Windows), only a file of the
// listing's size is asked for it, as that costs an open.
bool FileLookup::isOpenListing(const Directory& directory, const char* name,
                               const support::FileInfo& basic) {
  if (listingFileId_ == 0) return false;
  support::FileInfo identity = basic;
  std::string joined;
  if (identity.fileId == 0 &&
      (basic.size != listingSize_ ||
       fs_.identityAt(directory.fd, place(directory, name, joined), identity) != 0))
    return false;
  return identity.fileId == listingFileId_ && identity.volume == listingVolume_;
}

void FileLookup::releaseCursor(Cursor& cursor) {
  if (cursor.uncached) closeDirectory(*cursor.uncached);
  cursor.uncached.reset();
}

// A directory that cannot be resolved or opened is not kept: the next entry
// tries again, so a passing failure costs one entry, not the rest of the base.
FileLookup::Directory* FileLookup::directoryFor(std::string_view dosPath, Cursor& cursor) {
  if (cursor.base == base_ && cursor.last != nullptr && cursor.last->dosPath == dosPath)
    return cursor.last;
  releaseCursor(cursor);
  std::lock_guard lock(mutex_);
  for (auto it = directories_.rbegin(); it != directories_.rend(); ++it)
    if ((*it)->dosPath == dosPath) {
      cursor.last = it->get();
      cursor.base = base_;
      return cursor.last;
    }
  std::unique_ptr<Directory> directory = openDirectory(dosPath);
  if (!directory) return nullptr;
  if (directories_.size() == kDirectoriesKept) {
    cursor.uncached = std::move(directory);
    return cursor.uncached.get();
  }
  directories_.push_back(std::move(directory));
  cursor.last = directories_.back().get();
  cursor.base = base_;
  return cursor.last;
}

// A directory counts as listed only once a listing succeeded.
bool FileLookup::ensureListed(Directory& directory) {
  if (directory.listed.load(std::memory_order_acquire)) return true;
  std::lock_guard lock(directory.listing);
  return listLocked(directory);
}

bool FileLookup::listLocked(Directory& directory) {
  if (directory.listed.load(std::memory_order_relaxed)) return true;
  if (directory.byPath) {
    // Known by its path: opened for the listing alone.
    support::FileSystem::Handle fd;
    if (fs_.openDirectory(directory.hostPath, fd) != 0) return false;
    std::uint16_t error = fs_.listDirectory(fd, directory.names);
    fs_.closeFile(fd);
    if (error != 0) return false;
  } else if (fs_.listDirectory(directory.fd, directory.names) != 0) {
    return false;
  }
  directory.byName = support::FoldedNameIndex(directory.names);
  directory.listed.store(true, std::memory_order_release);
  return true;
}

bool FileLookup::ensureSorted(Directory& directory) {
  if (!ensureListed(directory)) return false;
  if (directory.sorted.load(std::memory_order_acquire)) return true;
  std::lock_guard lock(directory.listing);
  if (directory.sorted.load(std::memory_order_relaxed)) return true;
  const std::vector<std::string>& names = directory.names;
  directory.byteOrder.resize(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) directory.byteOrder[i] = i;
  std::sort(directory.byteOrder.begin(), directory.byteOrder.end(),
            [&](std::size_t a, std::size_t b) { return names[a] < names[b]; });
  directory.sorted.store(true, std::memory_order_release);
  return true;
}

namespace {

// What `detail`, where asked for, says of a lookup that ends here.
FileLookup::Found told(FileLookup::Detail* detail, FileLookup::Detail::Why why,
                       FileLookup::Found found, const std::string& directory = {},
                       std::string_view name = {}, std::uint16_t error = 0) {
  if (detail == nullptr) return found;
  detail->why = why;
  detail->path = name.empty() ? directory : support::joinHostPath(directory, name);
  detail->error = error;
  return found;
}

}  // namespace

FileLookup::Found FileLookup::regularFileTime(const Directory& directory, const char* name,
                                              std::int64_t& seconds,
                                              std::optional<PackedDateTime> entryDate,
                                              Detail* detail) {
  support::FileInfo info;
  std::string joined;
  if (std::uint16_t error = fs_.basicInfoAt(directory.fd, place(directory, name, joined), info))
    return error == support::kFileNotFound
               ? told(detail, Detail::Why::noMatch, Found::nothing, directory.hostPath)
               : told(detail, Detail::Why::failed, Found::nothing, directory.hostPath, name, error);
  return fileTime(directory, name, info, seconds, entryDate, detail);
}

// The rest of a lookup once the name's basic metadata is in `basic`.
FileLookup::Found FileLookup::fileTime(const Directory& directory, const char* name,
                                       const support::FileInfo& basic, std::int64_t& seconds,
                                       std::optional<PackedDateTime> entryDate, Detail* detail) {
  using Why = Detail::Why;
  if (basic.kind != support::FileKind::regular)
    return told(detail, Why::notRegular, Found::nothing, directory.hostPath, name);
  if (basic.link) {
    std::lock_guard lock(mutex_);
    linksFound_.push_back(support::joinHostPath(directory.hostPath, name));
  }
  seconds = basic.modifiedSeconds;
  bool listing = isOpenListing(directory, name, basic);
  if (!listing && entryDate && mayPackTo(seconds, *entryDate))
    return told(detail, Why::found, Found::fileUnlessHidden, directory.hostPath, name);
  support::FileInfo info = basic;
  std::string joined;
  if (std::uint16_t error =
          fs_.addDosAttributesAt(directory.fd, place(directory, name, joined), info))
    return told(detail, Why::failed, Found::nothing, directory.hostPath, name, error);
  if (!visible(info))
    return told(detail, Why::hiddenOrSystem, Found::nothing, directory.hostPath, name);
  return told(detail, Why::found, listing ? Found::openListing : Found::file, directory.hostPath,
              name);
}

FileLookup::Found FileLookup::findByPattern(Directory& directory, std::string_view pattern,
                                            std::int64_t& seconds, Detail* detail) {
  if (!ensureSorted(directory))
    return told(detail, Detail::Why::failed, Found::nothing, directory.hostPath, {},
                support::kDataError);
  const std::vector<std::string>& names = directory.names;
  for (std::size_t i : directory.byteOrder) {
    if (names[i][0] == '.' || !matchesPattern(pattern, names[i])) continue;
    Found found = regularFileTime(directory, names[i].c_str(), seconds, std::nullopt, detail);
    if (found != Found::nothing) return found;
  }
  // Candidates there may have been, but none a file: none matches as a file.
  return told(detail, Detail::Why::noMatch, Found::nothing, directory.hostPath);
}

FileLookup::Found FileLookup::lookupFileTime(std::string_view path, std::int64_t& seconds,
                                             Cursor& cursor,
                                             std::optional<PackedDateTime> entryDate,
                                             Detail* detail) {
  using Why = Detail::Why;
  path = path.substr(0, std::min(path.find('\0'), kPathLimit));
  auto [dosDirectory, name] = support::splitLastSegment(path);
  if (name.empty() || name[0] == '.') return told(detail, Why::dotName, Found::nothing);
  Directory* found = directoryFor(dosDirectory, cursor);
  if (found == nullptr) {
    if (detail == nullptr) return Found::nothing;
    std::string where;
    std::uint16_t error = support::resolveDosDirectory(fs_, dosDirectory, where);
    return told(detail, Why::failed, Found::nothing, where, {},
                error != 0 ? error : std::uint16_t{support::kDataError});
  }
  if (found->absent) return told(detail, Why::noDirectory, Found::nothing, found->hostPath);
  Directory& directory = *found;
  // Not find_first_of, which calls memchr on its set for every byte.
  if (std::any_of(name.begin(), name.end(), [](char c) { return c == '*' || c == '?'; }))
    return findByPattern(directory, name, seconds, detail);

  // The name as the system's calls take it: the same bytes when ASCII.
  char ascii[kPathLimit + 1];
  std::string spelt;
  const char* exact = ascii;
  std::size_t exactSize = name.size();
  if (support::isAscii(name)) {
    std::memcpy(ascii, name.data(), name.size());
    ascii[name.size()] = '\0';
  } else {
    spelt = fs_.hostNameOf(name);
    exact = spelt.c_str();
    exactSize = spelt.size();
  }
  bool listed = directory.listed.load(std::memory_order_acquire);
  if (!listed) {
    // Names stored exactly as on disk need no listing at all.
    support::FileInfo info;
    std::string joined;
    std::uint16_t error = fs_.basicInfoAt(directory.fd, place(directory, exact, joined), info);
    if (error != support::kFileNotFound)
      return error != 0 ? told(detail, Why::failed, Found::nothing, directory.hostPath, exact, error)
                        : fileTime(directory, exact, info, seconds, entryDate, detail);
    if (!ensureListed(directory))
      return told(detail, Why::failed, Found::nothing, directory.hostPath, {}, support::kDataError);
  }
  std::size_t index = directory.byName.find(name, std::string_view(exact, exactSize));
  if (index != support::FoldedNameIndex::kNone)
    return regularFileTime(directory, directory.names[index].c_str(), seconds, entryDate, detail);
  // Not in a table made earlier (readied for the base, or by another
  // entry): a file made since then still counts under its exact name.
  return listed ? regularFileTime(directory, exact, seconds, entryDate, detail)
                : told(detail, Why::noMatch, Found::nothing, directory.hostPath);
}

}  // namespace stampwel
