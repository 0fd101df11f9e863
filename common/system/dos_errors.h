// The error numbers a run reports. Each platform maps its own failures onto
// them (posix/dos_errors.cpp for errno values).
#pragma once

#include <cstdint>
#include <string>

namespace support {

enum DosError : std::uint16_t {
  kNoError = 0,
  kFileNotFound = 2,
  kPathNotFound = 3,
  kTooManyOpenFiles = 4,
  kAccessDenied = 5,
  kSharingViolation = 32,  // another process holds what the run needs
  kFileExists = 80,
  kReadPastEnd = 100,
  kWriteFailed = 101,
  kFileNotOpen = 103,
  kWriteProtected = 150,
  kDriveNotReady = 152,
  kDataError = 154,
  kGeneralFailure = 162,
};

// The error number for one of the platform's error values (errno values
// here; 0 stays 0).
std::uint16_t dosErrorFromSystem(int error);

// The error number in words, for a line on the standard error.
std::string describeErrorNumber(std::uint16_t number);

}  // namespace support
