// How a stored DOS path names a file here.
//
// An optional drive "X:" (either case) selects the directory named by the
// environment variable DOS_DRIVE_X, or when it is not set the platform's own
// (defaultDriveRoot: "/" on POSIX, the drive itself on Windows); "C:HOST\" counts
// as "C:\HOST\". A rooted path without a drive starts at "/", any other path at
// the current directory. Segments are split on '\' or '/'. Each segment is
// code page 437 text and takes the entry of exactly that name when there is
// one, otherwise the entry folded_names.h's rule gives.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "files/file_system.h"
#include "files/host_path.h"

namespace support {

inline bool isDosSeparator(char c) { return c == '\\' || c == '/'; }
// Whether the path starts with a drive: a letter and a colon, nothing else.
inline bool hasDrive(std::string_view dosPath) {
  return dosPath.size() >= 2 && dosPath[1] == ':' &&
         ((dosPath[0] >= 'A' && dosPath[0] <= 'Z') || (dosPath[0] >= 'a' && dosPath[0] <= 'z'));
}

// The directory a drive letter (upper case) names when DOS_DRIVE_X is not
// set; the platform layer gives it.
std::string defaultDriveRoot(char letter);

// Resolves a path to a file. Returns 0, kFileNotFound when only the last
// segment is missing (hostPath then names it as given, in the resolved
// directory), kPathNotFound when a directory on the way is missing, or the
// error number of another failure.
std::uint16_t resolveDosPath(FileSystem& fs, std::string_view dosPath, std::string& hostPath);

// Resolves a path whose every segment is a directory; "" is the current
// directory. Returns 0 or kPathNotFound (or another error number).
std::uint16_t resolveDosDirectory(FileSystem& fs, std::string_view dosPath,
                                  std::string& hostPath);

// Walks a directory path as far as its directories are there: `hostPath`
// gets the ones found, `missing` the path from the first one that is not on
// (as stored). Returns 0 when all were found, or the error number that
// stopped the walk (kPathNotFound for a missing one).
std::uint16_t resolveDosDirectoryPart(FileSystem& fs, std::string_view dosPath,
                                      std::string& hostPath, std::string_view& missing);
// The same; `shownMissing` tells that the directory not found was shown not
// to be there (its parent listed without it, or it is a file) rather than
// a call failing on the way.
std::uint16_t resolveDosDirectoryPart(FileSystem& fs, std::string_view dosPath,
                                      std::string& hostPath, std::string_view& missing,
                                      bool& shownMissing);

// Splits a path before its last segment: "D:\FILES\A.TXT" gives "D:\FILES\"
// and "A.TXT", "C:A.TXT" gives "C:" and "A.TXT".
struct DosPathSplit {
  std::string_view directory;
  std::string_view name;
};
DosPathSplit splitLastSegment(std::string_view dosPath);


}  // namespace support
