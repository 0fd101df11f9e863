/*
 * Builds the one-line message for a failed file operation and reports it. The line shows the DOS
 * name and a host path, which is either the resolved one made whole or, for kPathNotFound, one
 * worked out from the DOS name by text alone. failOnFile adds the end of the run to the report.
 */
#include "file_failure.h"

#include <cstdlib>

#include "display.h"
#include "dos_errors.h"
#include "dos_path.h"
#include "process.h"
#include "run.h"

namespace support {
namespace {

bool isWhole(const std::string& path) {
  return (!path.empty() && (path[0] == '/' || path[0] == '\\')) ||
         (path.size() >= 2 && path[1] == ':');
}

}  // namespace

std::string shownOnStandardError(std::string_view text) {
  std::string shown;
  appendForDisplay(shown, text, localeIsUtf8(), false);
  return shown;
}

std::string wholeHostPath(FileSystem& fs, const std::string& hostPath) {
  if (isWhole(hostPath)) return hostPath;
  std::string current;
  // Without a current directory the relative path is still worth showing, so the message is made
  // anyway.
  if (fs.canonicalPath(".", current) != 0) return hostPath;
  return hostPath.empty() ? current : joinHostPath(current, hostPath);
}

std::string intendedHostPath(FileSystem& fs, std::string_view dosPath) {
  std::string root;
  std::string_view rest = dosPath;
  if (hasDrive(dosPath)) {
    // Clearing bit 0x20 turns 'c' (0x63) into 'C' (0x43); this holds because hasDrive has already
    // checked for an ASCII letter.
    char letter = static_cast<char>(dosPath[0] & ~0x20);
    const char* variable = std::getenv((std::string("DOS_DRIVE_") + letter).c_str());
    root = variable != nullptr && *variable != '\0' ? variable : defaultDriveRoot(letter);
    rest.remove_prefix(2);
  } else if (rest.empty() || !isDosSeparator(rest[0])) {
    root = wholeHostPath(fs, "");
  }
  // Joins with single slashes: root "/dos" and rest "HOST\A.TXT" give "/dos/HOST/A.TXT", the first
  // slash being added at i == 0. With root "/" and rest "\HOST" the leading separator is skipped
  // instead.
  std::string path = root;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    char put = isDosSeparator(rest[i]) ? '/' : rest[i];
    if (put == '/' && !path.empty() && path.back() == '/') continue;
    if (i == 0 && put != '/' && !path.empty() && path.back() != '/') path += '/';
    path += put;
  }
  return path.empty() ? "/" : path;
}

std::string fileFailureLine(FileSystem& fs, std::string_view doing, std::string_view dosName,
                            const std::string& hostPath, std::uint16_t number) {
  // With a directory on the way missing, the resolved part stops short of
  // the file: where the whole path would lead says more.
  std::string where = number == kPathNotFound ? intendedHostPath(fs, dosName)
                                              : wholeHostPath(fs, hostPath);
  return "cannot " + std::string(doing) + " " + shownOnStandardError(dosName) + " (" +
         shownOnStandardError(where) + "): " + describeErrorNumber(number);
}

void reportFileFailure(FileSystem& fs, std::string_view doing, std::string_view dosName,
                       const std::string& hostPath, std::uint16_t number) {
  reportProblem(fileFailureLine(fs, doing, dosName, hostPath, number));
}

void failOnFile(const RecordFile& file, std::string_view doing, const std::source_location& where) {
  // Must come before ioCheck, which does not return while an error is pending.
  reportFileFailure(file.fileSystem(), doing, file.name(), file.hostPath(), pendingIoError());
  ioCheck(where);
  std::abort();  // ioCheck ends the run when an error is pending
}

}  // namespace support
