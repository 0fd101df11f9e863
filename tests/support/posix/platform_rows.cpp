/*
 * Supplies the POSIX values for the platform tables: errno values paired with DOS error numbers,
 * the plain LF line end, and TZ strings.
 */
#include "platform_rows.h"

#include <cerrno>

#include "system/dos_errors.h"

namespace testing_support {

std::vector<SystemErrorRow> systemErrorRows() {
  using namespace support;
  return {{"none", 0, kNoError},
          {"file not found", ENOENT, kFileNotFound},
          {"path not found", ENOTDIR, kPathNotFound},
          {"too many open files", EMFILE, kTooManyOpenFiles},
          {"access denied", EACCES, kAccessDenied},
          {"exists", EEXIST, kFileExists},
          {"disk full", ENOSPC, kWriteFailed},
          {"write-protected", EROFS, kWriteProtected},
          {"not ready", ENXIO, kDriveNotReady},
          {"I/O error", EIO, kDataError},
          {"anything else", EINVAL, kGeneralFailure}};
}

const char* helpLineEnd() { return "\n"; }

std::vector<const char*> timeZoneRows() {
  // POSIX offsets count westward, so "<+14>-14" is 14 hours east of UTC. The last row adds
  // daylight time from the last Sunday of March to the last Sunday of October, ending at 03:00.
  return {"UTC0", "<+14>-14", "<-12>12", "<-2459>24:59:59",
          "<+2459>-24:59:59<+2559>,M3.5.0,M10.5.0/3"};
}

}  // namespace testing_support
