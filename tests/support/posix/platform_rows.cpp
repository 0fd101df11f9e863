#include "platform_rows.h"

#include <cerrno>

#include "dos_errors.h"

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

}  // namespace testing_support
