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
  kLockViolation = 33,     // another process kept replacing the file the run works on
  kFileExists = 80,
  kReadPastEnd = 100,
  kWriteFailed = 101,
  kFileNotOpen = 103,
  kWriteProtected = 150,
  kDriveNotReady = 152,
  kDataError = 154,
  kGeneralFailure = 162,

  // This system's own refusals of a host file, beyond what DOS knew. Each
  // is named in its own words but reported, as the report's number and the
  // exit status, as the DOS failure in its low byte (reportedNumber).
  kNotRegularFile = 0x100 | kAccessDenied,   // a FIFO, socket, device or directory
  kLinkNotFollowed = 0x200 | kAccessDenied,  // a symbolic link another user may have planted
  kFileSwapped = 0x300 | kAccessDenied,      // the name leads to another file than the one open
};

// The number a run reports and exits with for an error number.
constexpr std::uint16_t reportedNumber(std::uint16_t number) {
  return number > 0xFF ? static_cast<std::uint16_t>(number & 0xFF) : number;
}

// The error number for one of the platform's error values (errno values
// here; 0 stays 0).
std::uint16_t dosErrorFromSystem(int error);

// The error number in words, for a line on the standard error.
std::string describeErrorNumber(std::uint16_t number);

}  // namespace support
