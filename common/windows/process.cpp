#include "system/process.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>

#include "wide_text.h"

namespace support {
namespace {

bool outputClosed = false;

// GetConsoleMode succeeds only on a console handle, so files, pipes and NUL give false.
bool isConsole(HANDLE handle) {
  DWORD mode = 0;
  return GetConsoleMode(handle, &mode) != 0;
}

// A console is given the text as UTF-16, so every glyph shows whatever its
// code page; anything else gets the bytes as they are (binary: an LF is never
// turned into CR LF). Returns 0 or a Win32 error code.
int writeAllTo(DWORD stream, std::string_view bytes) {
  HANDLE handle = GetStdHandle(stream);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return ERROR_INVALID_HANDLE;
  if (isConsole(handle)) {
    std::wstring wide = toWide(bytes);
    std::wstring_view rest = wide;
    while (!rest.empty()) {
      DWORD written = 0;
      DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 8192));
      if (!WriteConsoleW(handle, rest.data(), chunk, &written, nullptr))
        return static_cast<int>(GetLastError());
      // A call that succeeds without taking anything would repeat forever, so it ends the loop as
      // an error.
      if (written == 0) return ERROR_WRITE_FAULT;
      rest.remove_prefix(written);
    }
    return 0;
  }
  while (!bytes.empty()) {
    DWORD written = 0;
    // WriteFile counts in 32 bits, so a larger size is cut into pieces: 3 GiB takes at least three
    // calls of 1 GiB.
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    if (!WriteFile(handle, bytes.data(), chunk, &written, nullptr))
      return static_cast<int>(GetLastError());
    if (written == 0) return ERROR_WRITE_FAULT;
    bytes.remove_prefix(written);
  }
  return 0;
}

}  // namespace

void makeStandardStreamsSafe() {
  const DWORD streams[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (DWORD stream : streams) {
    HANDLE handle = GetStdHandle(stream);
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) continue;
    // Nothing is ever written to a stream that is not there: NUL stands in.
    HANDLE null = CreateFileW(L"NUL", stream == STD_INPUT_HANDLE ? GENERIC_READ : GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    // The handle stays open as the process's stream. If NUL cannot be opened the slot is left as
    // it was, and writeAllTo reports ERROR_INVALID_HANDLE.
    if (null != INVALID_HANDLE_VALUE) SetStdHandle(stream, null);
  }
  // Binary, should anything write through the C library.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

// Only when each wide word is the C runtime's in the code page: a caller
// that passes words of its own (a test) gets those.
std::vector<std::string> argumentsAsUtf8(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  for (int i = 0; wide != nullptr && count == argc && i < count; ++i) {
    std::wstring_view word = wide[i];
    std::string inCodePage(word.size() * 4, '\0');
    inCodePage.resize(static_cast<std::size_t>(WideCharToMultiByte(
        CP_ACP, 0, word.data(), static_cast<int>(word.size()), inCodePage.data(),
        static_cast<int>(inCodePage.size()), nullptr, nullptr)));
    if (inCodePage != argv[i]) break;
    arguments.push_back(toUtf8(word));
  }
  LocalFree(wide);
  if (arguments.size() != static_cast<std::size_t>(argc)) arguments.assign(argv, argv + argc);
  return arguments;
}

int writeStandardError(std::string_view bytes) { return writeAllTo(STD_ERROR_HANDLE, bytes); }

int writeStandardOutput(std::string_view bytes) {
  if (outputClosed) return ERROR_INVALID_HANDLE;
  return writeAllTo(STD_OUTPUT_HANDLE, bytes);
}

bool standardOutputIsTerminal() { return isConsole(GetStdHandle(STD_OUTPUT_HANDLE)); }

int closeStandardOutput() {
  if (outputClosed) return 0;
  // Set before the handle is touched, so even a failed close is not tried twice.
  outputClosed = true;
  HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || isConsole(handle)) return 0;
  // The slot is emptied first, so GetStdHandle cannot return a closed handle whose value may be
  // reused.
  SetStdHandle(STD_OUTPUT_HANDLE, nullptr);
  if (handle == GetStdHandle(STD_ERROR_HANDLE)) return 0;  // the same pipe: stays for errors
  return CloseHandle(handle) ? 0 : static_cast<int>(GetLastError());
}

std::string_view textLineEnd() { return "\r\n"; }

std::string describeSystemError(int error) {
  wchar_t* text = nullptr;
  // The system allocates the buffer, hence the LocalFree below. Inserts such as %1 stay as text,
  // since no arguments are given for them.
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring words = length > 0 ? std::wstring(text, length) : std::wstring();
  LocalFree(text);
  // System messages end in a full stop and line break: "Access is denied.\r\n" becomes "Access is
  // denied".
  while (!words.empty() && (words.back() == L'\r' || words.back() == L'\n' ||
                            words.back() == L' ' || words.back() == L'.'))
    words.pop_back();
  if (words.empty()) return "error " + std::to_string(error);
  return toUtf8(words);
}

int currentProcessId() { return static_cast<int>(GetCurrentProcessId()); }

// Handles are bounded only by the system's memory.
unsigned openFileLimit() { return 1u << 20; }

unsigned filesToKeepOpen() { return 0; }

// A process confined to some processors (start /affinity, a job object)
// has a mask narrower than the system's: those. Otherwise every active
// processor of every group: since Windows 11 and Server 2022 a process's
// threads run on all groups, where the mask tells only of its first.
unsigned usableProcessorCount() {
  DWORD_PTR process = 0, system = 0;
  unsigned inMask = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    for (DWORD_PTR rest = process; rest != 0; rest &= rest - 1) ++inMask;
    if (process != system) return inMask;
  }
  DWORD active = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  if (active > 0) return static_cast<unsigned>(active);
  return inMask > 0 ? inMask : 1;
}

bool processIsRunning(int processId) {
  if (processId <= 0) return false;
  HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                               static_cast<DWORD>(processId));
  // Other failures, such as access denied, count as running.
  if (process == nullptr) return GetLastError() != ERROR_INVALID_PARAMETER;  // no such process
  // A process handle is signalled at exit, so a zero wait that times out means it still runs.
  // Opening alone proves little: an ended process can be opened while others hold handles to it.
  bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return running;
}

}  // namespace support
