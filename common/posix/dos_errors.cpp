/*
 * Maps an errno value to a DOS error code without keeping state; several values share one code, so
 * the mapping cannot be reversed.
 */
#include "system/dos_errors.h"

#include <cerrno>

namespace support {

std::uint16_t dosErrorFromSystem(int error) {
  switch (error) {
    case 0: return kNoError;
    case ENOENT: return kFileNotFound;
    case ENOTDIR: return kPathNotFound;
    case EMFILE:
    case ENFILE: return kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR: return kAccessDenied;
    case EEXIST: return kFileExists;
    case EROFS: return kWriteProtected;
    case ENXIO:
    case ENODEV: return kDriveNotReady;
#ifdef ENOMEDIUM  // Linux only
    case ENOMEDIUM: return kDriveNotReady;
#endif
    case EIO: return kDataError;
    case ENOSPC:
    case EFBIG: return kWriteFailed;
#if defined(EDQUOT) && EDQUOT != ENOSPC
    // Where both names have one value, a second case label would not compile.
    case EDQUOT: return kWriteFailed;
#endif
    // Reached by ENOTSUP, for example.
    default: return kGeneralFailure;
  }
}

}  // namespace support
