// The tool's own lines on the standard error, the same on every platform.
#include "system/dos_errors.h"
#include "system/process.h"

namespace support {
namespace {

std::string name = "program";
// Null until copyProblemsTo sets it, and reportProblem tests for that before each call.
void (*problemCopy)(std::string_view) = nullptr;

}  // namespace

// Copies the text, so the caller's buffer need not outlive the call; a reference already obtained
// from programName shows the new name.
void setProgramName(std::string_view programName) { name = programName; }
const std::string& programName() { return name; }

// Builds the whole line first, so that name, message and line end go out in one write.
void reportProblem(std::string_view message) {
  std::string line = name + ": ";
  line += message;
  line += '\n';
  writeStandardError(line);
  // The copy gets the bare message, without name or line end. It must not report problems
  // unconditionally itself, or the two would call each other without end.
  if (problemCopy != nullptr) problemCopy(message);
}

void copyProblemsTo(void (*copy)(std::string_view message)) { problemCopy = copy; }

// Takes the full number, not reportedNumber's: kNotRegularFile is 0x105, and its low byte 5 would
// read "Permission denied".
std::string describeErrorNumber(std::uint16_t number) {
  switch (number) {
    case kFileNotFound: return "No such file or directory";
    case kPathNotFound: return "No such directory on the way";
    case kTooManyOpenFiles: return "Too many open files";
    case kAccessDenied: return "Permission denied";
    case kSharingViolation: return "In use by another process";
    case kLockViolation: return "Replaced by another process again and again";
    case kFileExists: return "File exists";
    case kReadPastEnd: return "Fewer bytes left than one record";
    case kWriteFailed: return "Write failed: the record was not written whole";
    case kFileNotOpen: return "File not open";
    case kWriteProtected: return "Read-only file system";
    case kDriveNotReady: return "Drive not ready";
    case kDataError: return "Input/output error";
    case kGeneralFailure: return "General failure";
    case kNotRegularFile: return "Not a regular file";
    case kLinkNotFollowed: return "A symbolic link owned by another user; not followed";
    case kFileSwapped: return "The name leads to another file than the one the run opened";
    // kNoError also lands here, as "error 0".
    default: return "error " + std::to_string(number);
  }
}

void reportOutputFailure(int error) {
  static bool reported = false;
  if (reported) return;
  // Set before reporting, so a failure reported from within the copy function returns at once.
  reported = true;
  reportProblem("write error on the standard output: " + describeSystemError(error));
}

}  // namespace support
