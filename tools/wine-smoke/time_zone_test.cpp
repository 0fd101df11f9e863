// Whether TZ in a child's environment picks its Win32 time zone: the child
// prints GetTimeZoneInformation's bias and the local time of 2024-07-01 12:00 UTC.
#include <gtest/gtest.h>

#include <string>

#include "smoke.h"

namespace {

// This process's environment block with TZ set to `zone`.
std::wstring environment_with_tz(const std::wstring& zone) {
  std::wstring block;
  wchar_t* strings = GetEnvironmentStringsW();
  for (const wchar_t* entry = strings; *entry; entry += wcslen(entry) + 1)
    if (_wcsnicmp(entry, L"TZ=", 3) != 0) block.append(entry).push_back(L'\0');
  FreeEnvironmentStringsW(strings);
  block.append(L"TZ=" + zone).push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

struct ZoneCase {
  const wchar_t* tz;
  const char* bias;        // minutes west of UTC, standard time
  const char* local_time;  // of 2024-07-01 12:00 UTC, summer time where it applies
};

TEST(TimeZone, TzInTheChildsEnvironmentSetsItsWin32Zone) {
  const ZoneCase cases[] = {
      {L"UTC", "bias=0 ", "local=12:00"},
      {L"Europe/Berlin", "bias=-60 ", "local=14:00"},
      {L"America/New_York", "bias=300 ", "local=08:00"},
  };
  for (const ZoneCase& zone : cases) {
    std::wstring environment = environment_with_tz(zone.tz);
    Captured run = run_and_capture(L"\"" + exe_folder() + L"smoke_child.exe\" time-zone",
                                   environment.c_str());
    EXPECT_NE(run.output.find(zone.bias), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(zone.local_time), std::string::npos) << run.output;
  }
}

}  // namespace
