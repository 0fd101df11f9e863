/*
 * Folds errno values into a smaller set of DOS error numbers, several causes sharing one; a value
 * without its own case becomes kGeneralFailure, so a nonzero errno never comes out as kNoError.
 */
#include "dos_errors.h"

#include <cerrno>

namespace support {

std::uint16_t dosErrorFromErrno(int error) {
  switch (error) {
    case 0: return kNoError;
    case ENOENT: return kFileNotFound;
    case ENOTDIR: return kPathNotFound;
    case EMFILE:
    case ENFILE: return kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR: return kAccessDenied;
    case EROFS: return kWriteProtected;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM: return kDriveNotReady;
    case EIO: return kDataError;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return kWriteFailed;
    default: return kGeneralFailure;
  }
}

}  // namespace support
