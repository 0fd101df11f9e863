/*
 * Supplies the values that differ on Windows as plain tables and constants: system error codes
 * with the DOS error expected for each, the line end of help text, and time zone strings.
 */
#include "platform_rows.h"

#include <windows.h>

#include "system/dos_errors.h"

namespace testing_support {

// Several Win32 codes share one DOS error: sharing and lock violations both count as access
// denied, for example. The last row stands for codes with no row of their own.
std::vector<SystemErrorRow> systemErrorRows() {
  using namespace support;
  return {{"none", ERROR_SUCCESS, kNoError},
          {"file not found", ERROR_FILE_NOT_FOUND, kFileNotFound},
          {"path not found", ERROR_PATH_NOT_FOUND, kPathNotFound},
          {"a directory name that is a file", ERROR_DIRECTORY, kPathNotFound},
          {"too many open files", ERROR_TOO_MANY_OPEN_FILES, kTooManyOpenFiles},
          {"access denied", ERROR_ACCESS_DENIED, kAccessDenied},
          {"sharing violation", ERROR_SHARING_VIOLATION, kAccessDenied},
          {"lock violation", ERROR_LOCK_VIOLATION, kAccessDenied},
          {"exists", ERROR_FILE_EXISTS, kFileExists},
          {"exists (create)", ERROR_ALREADY_EXISTS, kFileExists},
          {"disk full", ERROR_DISK_FULL, kWriteFailed},
          {"disk full (handle)", ERROR_HANDLE_DISK_FULL, kWriteFailed},
          {"write-protected", ERROR_WRITE_PROTECT, kWriteProtected},
          {"not ready", ERROR_NOT_READY, kDriveNotReady},
          {"I/O error", ERROR_IO_DEVICE, kDataError},
          {"CRC error", ERROR_CRC, kDataError},
          {"anything else", ERROR_INVALID_PARAMETER, kGeneralFailure}};
}

const char* helpLineEnd() { return "\r\n"; }

// The number counts hours west of UTC, so ABC-14 is 14 hours ahead and ABC12 is 12 behind. A
// second name adds daylight time.
std::vector<const char*> timeZoneRows() {
  return {"UTC0", "ABC-14", "ABC12", "ABC-13DEF", "ABC11DEF"};
}

}  // namespace testing_support
