#include "files/dos_path.h"

#include <cstdlib>

#include "system/dos_errors.h"
#include "text/folded_names.h"

namespace support {
namespace {

// Where a path starts and what is left of it after the drive and root.
struct Start {
  // Empty stands for the current directory; joinHostPath then yields a bare relative name.
  std::string hostDirectory;
  std::string_view rest;
};

Start startOf(std::string_view dosPath) {
  if (hasDrive(dosPath)) {
    char letter = static_cast<char>(dosPath[0] & ~0x20);
    std::string variable = std::string("DOS_DRIVE_") + letter;
    const char* root = std::getenv(variable.c_str());
    // A variable set to nothing counts as not set.
    return {root != nullptr && *root != '\0' ? std::string(root) : defaultDriveRoot(letter),
            dosPath.substr(2)};
  }
  // The leading separator stays in the rest; segmentsOf drops it as an empty segment.
  if (!dosPath.empty() && isDosSeparator(dosPath[0])) return {"/", dosPath};
  return {"", dosPath};
}

// Finds the entry for one segment in a directory. Returns 0 with the entry's
// real name and metadata, or an error number (kFileNotFound when nothing
// matches); `listedWithout` tells that the directory's listing was made and
// holds no such name, rather than a call failing.
std::uint16_t findEntry(FileSystem& fs, const std::string& directory, std::string_view segment,
                        std::string& name, FileInfo& info, bool& listedWithout) {
  listedWithout = false;
  // Set before the lookup, so that resolveDosPath can still build a host path from it when the
  // entry is not found.
  name = fs.hostNameOf(segment);
  std::string exact = joinHostPath(directory, name);
  std::uint16_t error = fs.infoAt(FileSystem::kCurrentDirectory, exact.c_str(), info);
  // Success leaves here too: the directory is listed just when the exact name is not there.
  if (error != kFileNotFound) return error;
  FileSystem::Handle dirFd;
  if (std::uint16_t open = fs.openDirectory(directory.empty() ? "." : directory, dirFd))
    return open;
  std::vector<std::string> names;
  std::uint16_t listed = fs.listDirectory(dirFd, names);
  // Closed before the result is looked at, so a failed listing does not leak the handle.
  fs.closeFile(dirFd);
  if (listed != 0) return listed;
  std::size_t match = FoldedNameIndex(names).find(segment, name);
  listedWithout = match == FoldedNameIndex::kNone;
  if (listedWithout) return kFileNotFound;
  name = names[match];
  // The entry can vanish between the listing and this call; that kFileNotFound leaves
  // listedWithout false, as the listing did hold the name.
  return fs.infoAt(FileSystem::kCurrentDirectory, joinHostPath(directory, name).c_str(), info);
}

std::vector<std::string_view> segmentsOf(std::string_view rest) {
  std::vector<std::string_view> segments;
  std::size_t begin = 0;
  // Runs one step past the end so that the last segment is closed like the others. Empty segments
  // are dropped: "\FILES\\A.TXT" gives "FILES" and "A.TXT".
  for (std::size_t i = 0; i <= rest.size(); ++i) {
    if (i == rest.size() || isDosSeparator(rest[i])) {
      if (i > begin) segments.push_back(rest.substr(begin, i - begin));
      begin = i + 1;
    }
  }
  return segments;
}

// Walks the directories of `segments`, all of them or all but the last;
// `walked` counts those found. `shownMissing` tells that the one not found
// is shown not to be there (its parent's listing lacks it, or it is a file).
std::uint16_t walkDirectories(FileSystem& fs, std::string& directory,
                              const std::vector<std::string_view>& segments, std::size_t count,
                              std::size_t& walked, bool& shownMissing) {
  shownMissing = false;
  for (walked = 0; walked < count; ++walked) {
    std::string name;
    FileInfo info;
    std::uint16_t error = findEntry(fs, directory, segments[walked], name, info, shownMissing);
    if (error == 0 && info.kind != FileKind::directory) shownMissing = true;
    // A file standing where a directory is needed counts as a missing path, the same as no entry
    // at all.
    if (error == kFileNotFound || error == kPathNotFound ||
        (error == 0 && info.kind != FileKind::directory))
      return kPathNotFound;
    if (error != 0) return error;
    // Extended after the checks, so on failure it holds just the directories found, and `walked`
    // is the index of the segment that stopped the walk.
    directory = joinHostPath(directory, name);
  }
  return kNoError;
}

}  // namespace

DosPathSplit splitLastSegment(std::string_view dosPath) {
  // A plain loop: find_last_of calls memchr on its set for every byte, and
  // every entry's path is split here.
  std::size_t cut = dosPath.size();
  while (cut > 0 && dosPath[cut - 1] != '\\' && dosPath[cut - 1] != '/') --cut;
  cut = cut > 0 ? cut - 1 : std::string_view::npos;
  if (cut == std::string_view::npos)
    cut = hasDrive(dosPath) ? 1 : std::string_view::npos;
  if (cut == std::string_view::npos) return {{}, dosPath};
  return {dosPath.substr(0, cut + 1), dosPath.substr(cut + 1)};
}

std::uint16_t resolveDosDirectoryPart(FileSystem& fs, std::string_view dosPath,
                                      std::string& hostPath, std::string_view& missing) {
  bool shownMissing = false;
  return resolveDosDirectoryPart(fs, dosPath, hostPath, missing, shownMissing);
}

std::uint16_t resolveDosDirectoryPart(FileSystem& fs, std::string_view dosPath,
                                      std::string& hostPath, std::string_view& missing,
                                      bool& shownMissing) {
  Start start = startOf(dosPath);
  std::vector<std::string_view> segments = segmentsOf(start.rest);
  hostPath = start.hostDirectory;
  std::size_t walked = 0;
  std::uint16_t error =
      walkDirectories(fs, hostPath, segments, segments.size(), walked, shownMissing);
  // The segment's position in dosPath is found by pointer difference, which works because segments
  // are views into it. With "C:\A\B\C" and B missing the offset is 5, giving "B\C".
  missing = walked < segments.size()
                ? dosPath.substr(static_cast<std::size_t>(segments[walked].data() - dosPath.data()))
                : std::string_view();
  return error;
}

std::uint16_t resolveDosDirectory(FileSystem& fs, std::string_view dosPath,
                                  std::string& hostPath) {
  std::string_view missing;
  return resolveDosDirectoryPart(fs, dosPath, hostPath, missing);
}

std::uint16_t resolveDosPath(FileSystem& fs, std::string_view dosPath, std::string& hostPath) {
  Start start = startOf(dosPath);
  std::vector<std::string_view> segments = segmentsOf(start.rest);
  hostPath = start.hostDirectory;
  // No segments means a root or nothing: "\" is found as "/", while "" names no file. Returning
  // here also keeps size() - 1 below from wrapping.
  if (segments.empty()) return hostPath.empty() ? kFileNotFound : kNoError;
  std::size_t walked = 0;
  bool shownMissing = false;
  if (std::uint16_t error =
          walkDirectories(fs, hostPath, segments, segments.size() - 1, walked, shownMissing))
    return error;
  std::string name;
  FileInfo info;
  std::uint16_t error = findEntry(fs, hostPath, segments.back(), name, info, shownMissing);
  // Joined even when findEntry failed, so a caller can create the file at that path or name it in
  // a message.
  hostPath = joinHostPath(hostPath, name);
  return error;
}

}  // namespace support
