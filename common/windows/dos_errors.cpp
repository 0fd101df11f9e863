#include "system/dos_errors.h"

#include <windows.h>

namespace support {

// Win32 error codes 2-5 are the DOS numbers themselves; the rest map to what
// posix/dos_errors.cpp gives for the same condition.
std::uint16_t dosErrorFromSystem(int error) {
  switch (static_cast<DWORD>(error)) {
    case ERROR_SUCCESS: return kNoError;
    case ERROR_FILE_NOT_FOUND: return kFileNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY: return kPathNotFound;
    case ERROR_TOO_MANY_OPEN_FILES: return kTooManyOpenFiles;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:  // another process holds the file: POSIX gives EACCES for a lock
    case ERROR_LOCK_VIOLATION: return kAccessDenied;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return kFileExists;
    case ERROR_HANDLE_EOF: return kReadPastEnd;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_FILE_TOO_LARGE: return kWriteFailed;
    case ERROR_INVALID_HANDLE: return kFileNotOpen;
    case ERROR_WRITE_PROTECT: return kWriteProtected;
    case ERROR_NOT_READY:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_NO_MEDIA_IN_DRIVE: return kDriveNotReady;
    case ERROR_CRC:
    case ERROR_SEEK:
    case ERROR_SECTOR_NOT_FOUND:
    case ERROR_WRITE_FAULT:
    case ERROR_READ_FAULT:
    case ERROR_GEN_FAILURE:
    case ERROR_IO_DEVICE: return kDataError;
    default: return kGeneralFailure;
  }
}

}  // namespace support
