// Child process for the smoke tests. The first argument picks what it does:
//   echo ARG...  print the arguments to stdout, exit with 7
//   keys         read key events from CONIN$ until 'q', echo them to CONOUT$,
//                exit with the number of keys read
//   ctrl-c       show "armed" once its handler is in, then wait up to 10 s
//                for a console Ctrl+C; exit 0 if it came
//   time-zone    print the Win32 time zone and one UTC-to-local conversion
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

int echo(int argc, wchar_t** argv) {
  std::string line = "args:";
  for (int i = 2; i < argc; ++i) {
    char narrow[256];
    WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, narrow, sizeof narrow, nullptr, nullptr);
    line += ' ';
    line += narrow;
  }
  std::printf("%s\n", line.c_str());
  return 7;
}

int keys() {
  HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          nullptr, OPEN_EXISTING, 0, nullptr);
  HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
  if (in == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE) return 100;
  DWORD written = 0;
  WriteConsoleW(out, L"ready>", 6, &written, nullptr);
  int count = 0;
  for (;;) {
    INPUT_RECORD record;
    DWORD got = 0;
    if (!ReadConsoleInputW(in, &record, 1, &got)) return 101;
    if (got == 0 || record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown) continue;
    wchar_t ch = record.Event.KeyEvent.uChar.UnicodeChar;
    if (ch == L'q') return count;
    ++count;
    WriteConsoleW(out, &ch, 1, &written, nullptr);
  }
}

HANDLE ctrl_c_seen = nullptr;

BOOL WINAPI on_console_event(DWORD event) {
  if (event != CTRL_C_EVENT) return FALSE;
  SetEvent(ctrl_c_seen);
  return TRUE;
}

int ctrl_c() {
  ctrl_c_seen = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(nullptr, FALSE);  // a new process group starts with Ctrl+C ignored
  SetConsoleCtrlHandler(on_console_event, TRUE);
  DWORD written = 0;
  WriteConsoleW(GetStdHandle(STD_OUTPUT_HANDLE), L"armed", 5, &written, nullptr);
  return WaitForSingleObject(ctrl_c_seen, 10000) == WAIT_OBJECT_0 ? 0 : 1;
}

int time_zone() {
  TIME_ZONE_INFORMATION zone{};
  DWORD kind = GetTimeZoneInformation(&zone);
  char name[64];
  WideCharToMultiByte(CP_UTF8, 0, zone.StandardName, -1, name, sizeof name, nullptr, nullptr);
  SYSTEMTIME utc{2024, 7, 0, 1, 12, 0, 0, 0};  // 2024-07-01 12:00 UTC
  SYSTEMTIME local{};
  SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local);
  std::printf("kind=%lu bias=%ld name=%s local=%02u:%02u\n", kind, zone.Bias, name,
              local.wHour, local.wMinute);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring mode = argc > 1 ? argv[1] : L"";
  if (mode == L"echo") return echo(argc, argv);
  if (mode == L"keys") return keys();
  if (mode == L"ctrl-c") return ctrl_c();
  if (mode == L"time-zone") return time_zone();
  return 2;
}
