// Rows of the platform tables whose values are the platform's own.
#pragma once

#include <cstdint>
#include <vector>

namespace testing_support {

// A failure as the platform reports it, and the DOS error number the tools
// give for it. The same conditions on every platform.
struct SystemErrorRow {
  const char* condition;
  int systemValue;  // errno on POSIX, a Win32 error code on Windows
  std::uint16_t dosError;
};
std::vector<SystemErrorRow> systemErrorRows();

// Values of TZ as the platform's C library reads them, as far east and west
// as it takes them, with and without daylight time. POSIX takes the whole
// rule syntax; the Windows C library only a three-letter name, an offset in
// hours and an optional daylight name.
std::vector<const char*> timeZoneRows();

// How the tools end the lines of --help and --version: LF, or CR LF on
// Windows.
const char* helpLineEnd();

}  // namespace testing_support
