// The error numbers a run reports, and how this system's failures map onto them.
#pragma once

#include <cstdint>

namespace support {

enum DosError : std::uint16_t {
  kNoError = 0,
  kFileNotFound = 2,
  kPathNotFound = 3,
  kTooManyOpenFiles = 4,
  kAccessDenied = 5,
  kReadPastEnd = 100,
  kWriteFailed = 101,
  kFileNotOpen = 103,
  kWriteProtected = 150,
  kDriveNotReady = 152,
  kDataError = 154,
  kGeneralFailure = 162,
};

// The error number for an errno value from a file operation (0 stays 0).
std::uint16_t dosErrorFromErrno(int error);

}  // namespace support
