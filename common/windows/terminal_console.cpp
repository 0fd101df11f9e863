#include "terminal/terminal_console.h"

#include <windows.h>

#include <atomic>
#include <deque>

#include "break_event.h"
#include "system/break_signals.h"
#include "system/dos_errors.h"
#include "system/emergency_cleanup.h"
#include "system/process.h"
#include "wide_text.h"

namespace support {
namespace {

// Kept where the emergency restore (another thread, a crash) can reach them.
HANDLE input = INVALID_HANDLE_VALUE;
HANDLE output = INVALID_HANDLE_VALUE;
DWORD savedInputMode = 0;
DWORD savedOutputMode = 0;
std::atomic<bool> rawActive{false};

void restoreModeNow() {
  if (!rawActive) return;
  SetConsoleMode(input, savedInputMode);
  SetConsoleMode(output, savedOutputMode);
}

std::uint16_t lastError() { return dosErrorFromSystem(static_cast<int>(GetLastError())); }

// The PC's scan code of a key that has no character code.
std::uint8_t scanOf(const KEY_EVENT_RECORD& key) {
  switch (key.wVirtualKeyCode) {
    case VK_F1: case VK_F2: case VK_F3: case VK_F4: case VK_F5:
    case VK_F6: case VK_F7: case VK_F8: case VK_F9: case VK_F10:
      return static_cast<std::uint8_t>(59 + (key.wVirtualKeyCode - VK_F1));
    case VK_F11: return 133;
    case VK_F12: return 134;
    case VK_HOME: return 71;
    case VK_UP: return 72;
    case VK_PRIOR: return 73;
    case VK_LEFT: return 75;
    case VK_RIGHT: return 77;
    case VK_END: return 79;
    case VK_DOWN: return 80;
    case VK_NEXT: return 81;
    case VK_INSERT: return 82;
    case VK_DELETE: return 83;
    default: return static_cast<std::uint8_t>(key.wVirtualScanCode);
  }
}

// Keys that only change another key: no key press of their own.
bool isModifier(WORD virtualKey) {
  switch (virtualKey) {
    case VK_SHIFT: case VK_CONTROL: case VK_MENU: case VK_CAPITAL: case VK_NUMLOCK:
    case VK_SCROLL: case VK_LSHIFT: case VK_RSHIFT: case VK_LCONTROL: case VK_RCONTROL:
    case VK_LMENU: case VK_RMENU: case VK_LWIN: case VK_RWIN: case VK_APPS:
      return true;
    default:
      return false;
  }
}

// A character as the PC's code page 437 has it; 0 when it has none.
std::uint8_t codePage437Of(wchar_t character) {
  if (character < 128) return static_cast<std::uint8_t>(character);
  char byte = 0;
  BOOL lossy = FALSE;
  int n = WideCharToMultiByte(437, WC_NO_BEST_FIT_CHARS, &character, 1, &byte, 1, nullptr, &lossy);
  return n == 1 && !lossy ? static_cast<std::uint8_t>(byte) : 0;
}

class WindowsConsole final : public KeyConsole {
 public:
  // Drawn through WriteConsoleW: the code page 437 glyphs always show.
  std::uint16_t write(std::string_view bytes) override {
    std::wstring wide = toWide(bytes);
    std::wstring_view rest = wide;
    while (!rest.empty()) {
      DWORD written = 0;
      DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 8192));
      if (!WriteConsoleW(output, rest.data(), chunk, &written, nullptr)) return lastError();
      if (written == 0) return kWriteFailed;
      rest.remove_prefix(written);
    }
    return 0;
  }
  std::uint16_t flush() override { return 0; }
  bool showsUtf8() const override { return true; }
  bool drawsLineControls() const override { return true; }

  void showBreak() override {
    FlushConsoleInputBuffer(input);  // the keyboard buffer is emptied
    codes_.clear();
    write("^C\r\n");
  }

  std::uint16_t shutDown() override {
    if (input == INVALID_HANDLE_VALUE) return 0;
    bool restored = SetConsoleMode(input, savedInputMode) != 0;
    DWORD error = restored ? 0 : GetLastError();
    if (!SetConsoleMode(output, savedOutputMode) && error == 0) error = GetLastError();
    rawActive = false;
    setTerminalRestore(nullptr);
    CloseHandle(input);
    CloseHandle(output);
    input = output = INVALID_HANDLE_VALUE;
    if (error == 0) return 0;
    reportProblem("cannot give the console its settings back: " +
                  describeSystemError(static_cast<int>(error)));
    return dosErrorFromSystem(static_cast<int>(error));
  }

  // Ctrl-C comes as character 3 (processed input is off) and plays a break.
  int readKey(std::uint16_t& error) override {
    error = 0;
    while (codes_.empty()) {
      if (breakPending()) return -1;
      HANDLE waits[2] = {input, breakWakeEvent()};
      DWORD count = waits[1] != nullptr ? 2 : 1;
      DWORD woken = WaitForMultipleObjects(count, waits, FALSE, INFINITE);
      if (woken == WAIT_OBJECT_0 + 1) return -1;  // a break
      if (woken != WAIT_OBJECT_0) {
        error = lastError();
        return -1;
      }
      INPUT_RECORD records[16];
      DWORD got = 0;
      if (!ReadConsoleInputW(input, records, 16, &got)) {
        error = lastError();
        return -1;
      }
      for (DWORD i = 0; i < got; ++i)
        if (records[i].EventType == KEY_EVENT) take(records[i].Event.KeyEvent);
    }
    int code = codes_.front();
    codes_.pop_front();
    if (code == 3) {
      requestBreak();
      codes_.clear();
      return -1;
    }
    return code;
  }

 private:
  // A key press gives its character code, or 0 and its scan code, as does
  // any key with Alt held (AltGr, which Windows reports as Ctrl and right
  // Alt, still types its character). Esc comes by its virtual key: Wine
  // gives it no character.
  void take(const KEY_EVENT_RECORD& key) {
    if (!key.bKeyDown) return;
    DWORD state = key.dwControlKeyState;
    bool altGr = (state & RIGHT_ALT_PRESSED) && (state & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED));
    bool alt = (state & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) && !altGr;
    int code = -1;
    std::uint8_t scan = 0;
    if (isModifier(key.wVirtualKeyCode))
      return;
    else if (alt)
      code = 0, scan = scanOf(key);
    else if (key.uChar.UnicodeChar != 0)
      code = codePage437Of(key.uChar.UnicodeChar);
    else if (key.wVirtualKeyCode == VK_ESCAPE)
      code = 27;
    else
      code = 0, scan = scanOf(key);
    for (WORD n = 0; n < (key.wRepeatCount > 0 ? key.wRepeatCount : 1); ++n) {
      codes_.push_back(code);
      if (code == 0) codes_.push_back(scan);
    }
  }

  std::deque<int> codes_;  // character codes read but not yet given
};

HANDLE openConsole(const wchar_t* name) {
  return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     nullptr, OPEN_EXISTING, 0, nullptr);
}

}  // namespace

std::unique_ptr<KeyConsole> openTerminalConsole(std::string& failure) {
  HANDLE in = openConsole(L"CONIN$");
  HANDLE out = in != INVALID_HANDLE_VALUE ? openConsole(L"CONOUT$") : INVALID_HANDLE_VALUE;
  DWORD inMode = 0, outMode = 0;
  if (out == INVALID_HANDLE_VALUE || !GetConsoleMode(in, &inMode) || !GetConsoleMode(out, &outMode)) {
    failure = "no console: " + describeSystemError(static_cast<int>(GetLastError()));
    if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
    return nullptr;
  }
  input = in;
  output = out;
  savedInputMode = inMode;
  savedOutputMode = outMode;
  // Everything that gives the console back is in place before raw mode.
  setTerminalRestore(restoreModeNow);
  auto console = std::make_unique<WindowsConsole>();
  rawActive = true;
  DWORD raw = inMode & ~DWORD(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT |
                              ENABLE_VIRTUAL_TERMINAL_INPUT);
  if (!SetConsoleMode(in, raw) ||
      !SetConsoleMode(out, outMode | ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT)) {
    failure = "console: " + describeSystemError(static_cast<int>(GetLastError()));
    console->shutDown();
    return nullptr;
  }
  return console;
}

}  // namespace support
