/*
 * Tells which file a path leads to by its volume and file number, and checks with that whether a
 * resolved name still leads to the file already open.
 */
#include "files/file_system.h"

namespace support {

std::uint16_t identityOfPath(FileSystem& fs, const std::string& path, FileInfo& info) {
  if (std::uint16_t error = fs.infoAt(FileSystem::kCurrentDirectory, path.c_str(), info))
    return error;
  if (info.fileId != 0) return kNoError;
  return fs.identityAt(FileSystem::kCurrentDirectory, path.c_str(), info);
}

std::uint16_t FileSystem::pathOfOpenFile(Handle file, const std::string& openedAs,
                                         std::string& path) {
  FileInfo open, named;
  if (std::uint16_t error = infoOf(file, open)) return error;
  if (std::uint16_t error = canonicalPath(openedAs, path)) return error;
  if (std::uint16_t error = identityOfPath(*this, path, named)) return error;
  // `path` is already filled in when kFileSwapped is returned, so it counts only on success.
  return sameFile(open, named) ? std::uint16_t{kNoError} : std::uint16_t{kFileSwapped};
}

}  // namespace support
