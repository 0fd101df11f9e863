#include "pty_session.h"

#include <windows.h>

#include <csignal>
#include <stdexcept>

#include "child_process.h"
#include "wide_text.h"

namespace testing_support {

struct PtySession::Native {
  PROCESS_INFORMATION process{};
  HANDLE input = INVALID_HANDLE_VALUE;   // the child's console, attached to
  HANDLE output = INVALID_HANDLE_VALUE;
  DWORD firstInputMode = 0;  // as first seen
};

namespace {

constexpr SHORT kWidth = 80;
constexpr SHORT kRows = 3000;  // tall enough that nothing a test draws scrolls away

HANDLE openConsole(const wchar_t* name) {
  return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     nullptr, OPEN_EXISTING, 0, nullptr);
}

INPUT_RECORD keyRecord(bool down, WORD virtualKey, wchar_t character, DWORD modifiers) {
  INPUT_RECORD record{};
  record.EventType = KEY_EVENT;
  record.Event.KeyEvent.bKeyDown = down;
  record.Event.KeyEvent.wRepeatCount = 1;
  record.Event.KeyEvent.wVirtualKeyCode = virtualKey;
  record.Event.KeyEvent.wVirtualScanCode =
      static_cast<WORD>(MapVirtualKeyW(virtualKey, MAPVK_VK_TO_VSC));
  record.Event.KeyEvent.uChar.UnicodeChar = character;
  record.Event.KeyEvent.dwControlKeyState = modifiers;
  return record;
}

void press(std::vector<INPUT_RECORD>& records, WORD virtualKey, wchar_t character,
           DWORD modifiers = 0) {
  records.push_back(keyRecord(true, virtualKey, character, modifiers));
  records.push_back(keyRecord(false, virtualKey, character, modifiers));
}

// The virtual key of the final byte of "ESC [ ... X" or "ESC O X".
WORD keyForFinal(char final) {
  switch (final) {
    case 'A': return VK_UP;
    case 'B': return VK_DOWN;
    case 'C': return VK_RIGHT;
    case 'D': return VK_LEFT;
    case 'H': return VK_HOME;
    case 'F': return VK_END;
    case 'P': return VK_F1;
    case 'Q': return VK_F2;
    case 'R': return VK_F3;
    case 'S': return VK_F4;
    default: return 0;
  }
}

// The virtual key of "ESC [ n ~".
WORD keyForTilde(int n) {
  switch (n) {
    case 1: case 7: return VK_HOME;
    case 2: return VK_INSERT;
    case 3: return VK_DELETE;
    case 4: case 8: return VK_END;
    case 5: return VK_PRIOR;
    case 6: return VK_NEXT;
    case 11: case 12: case 13: case 14: case 15: return static_cast<WORD>(VK_F1 + n - 11);
    case 17: case 18: case 19: case 20: case 21: return static_cast<WORD>(VK_F6 + n - 17);
    case 23: return VK_F11;
    case 24: return VK_F12;
    default: return 0;
  }
}

// Reads one escape sequence after ESC at `bytes[at]`; returns its virtual
// key (0: not one we know) and moves `at` past it.
WORD sequenceKey(std::string_view bytes, std::size_t& at) {
  if (at >= bytes.size()) return 0;
  char introducer = bytes[at++];
  if (introducer == 'O') return at < bytes.size() ? keyForFinal(bytes[at++]) : 0;
  if (introducer != '[') return 0;
  if (at < bytes.size() && bytes[at] == '[') {  // the Linux console's F1-F5
    ++at;
    char f = at < bytes.size() ? bytes[at++] : 0;
    return f >= 'A' && f <= 'E' ? static_cast<WORD>(VK_F1 + (f - 'A')) : 0;
  }
  std::string parameters;
  while (at < bytes.size() && bytes[at] >= 0x30 && bytes[at] <= 0x3F) parameters += bytes[at++];
  if (at >= bytes.size()) return 0;
  char final = bytes[at++];
  if (final != '~') return keyForFinal(final);
  return keyForTilde(parameters.empty() ? 1 : std::atoi(parameters.c_str()));
}

// What a PC keyboard sends for the bytes a terminal would: a character key,
// or a key by its virtual code (Esc with no character, as Wine gives it).
// ESC before a sequence, another ESC or a character is Alt held with that key.
std::vector<INPUT_RECORD> keyRecords(std::string_view bytes) {
  std::vector<INPUT_RECORD> records;
  for (std::size_t at = 0; at < bytes.size();) {
    auto byte = static_cast<unsigned char>(bytes[at++]);
    if (byte == 0x1B) {
      DWORD modifiers = 0;
      if (at < bytes.size() && bytes[at] == 0x1B) {
        modifiers = LEFT_ALT_PRESSED;
        ++at;
        if (at >= bytes.size() || (bytes[at] != '[' && bytes[at] != 'O')) {
          press(records, VK_ESCAPE, 0, modifiers);
          continue;
        }
      }
      if (at < bytes.size() && (bytes[at] == '[' || bytes[at] == 'O')) {
        WORD key = sequenceKey(bytes, at);
        press(records, key != 0 ? key : VK_OEM_1, 0, modifiers);
        continue;
      }
      if (at < bytes.size() && static_cast<unsigned char>(bytes[at]) >= 32 &&
          static_cast<unsigned char>(bytes[at]) < 127) {
        auto character = static_cast<wchar_t>(bytes[at++]);
        SHORT scan = VkKeyScanW(character);
        press(records, scan == -1 ? 0 : static_cast<WORD>(scan & 0xFF), character,
              LEFT_ALT_PRESSED);
        continue;
      }
      press(records, VK_ESCAPE, 0);
      continue;
    }
    if (byte == '\r') {
      press(records, VK_RETURN, L'\r');
    } else if (byte < 32) {  // Ctrl and a letter
      press(records, static_cast<WORD>('A' + byte - 1), byte, LEFT_CTRL_PRESSED);
    } else if (byte < 128) {
      SHORT scan = VkKeyScanW(byte);
      press(records, scan == -1 ? 0 : static_cast<WORD>(scan & 0xFF), byte,
            (scan >> 8) & 1 ? SHIFT_PRESSED : 0);
    } else {  // a code page 437 character
      char cp = static_cast<char>(byte);
      wchar_t character = 0;
      MultiByteToWideChar(437, 0, &cp, 1, &character, 1);
      press(records, 0, character);
    }
  }
  return records;
}

}  // namespace

PtySession::PtySession(const std::vector<std::string>& argv, const std::filesystem::path& dir,
                       const EnvList& env)
    : native_(std::make_unique<Native>()) {
  ChildStart how;
  how.flags = CREATE_NEW_CONSOLE;
  how.startup.dwFlags = STARTF_USECOUNTCHARS | STARTF_USESHOWWINDOW;
  how.startup.dwXCountChars = kWidth;
  how.startup.dwYCountChars = kRows;
  how.startup.wShowWindow = SW_HIDE;
  native_->process = startChild(argv, dir, env, how);
  // The child's console may not be there yet right after CreateProcessW.
  FreeConsole();
  bool attached = false;
  for (int attempt = 0; attempt < 250 && !attached; ++attempt) {
    attached = AttachConsole(native_->process.dwProcessId) != 0;
    if (!attached) Sleep(20);
  }
  if (!attached) throw std::runtime_error("cannot attach to the child's console");
  native_->input = openConsole(L"CONIN$");
  native_->output = openConsole(L"CONOUT$");
  if (native_->input == INVALID_HANDLE_VALUE || native_->output == INVALID_HANDLE_VALUE)
    throw std::runtime_error("cannot open the child's console");
  SetConsoleScreenBufferSize(native_->output, COORD{kWidth, kRows});
  GetConsoleMode(native_->input, &native_->firstInputMode);
}

PtySession::~PtySession() {
  if (native_->process.hProcess != nullptr) {
    if (WaitForSingleObject(native_->process.hProcess, 0) == WAIT_TIMEOUT) {
      TerminateProcess(native_->process.hProcess, 1);
      WaitForSingleObject(native_->process.hProcess, 5000);
    }
    CloseHandle(native_->process.hThread);
    CloseHandle(native_->process.hProcess);
  }
  for (HANDLE handle : {native_->input, native_->output})
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  FreeConsole();
}

// The screen as a terminal's byte stream would show it: every row up to the
// cursor's, trailing blanks dropped, CR LF between rows.
bool PtySession::readSome(int timeoutMs) {
  if (timeoutMs > 0) Sleep(static_cast<DWORD>(timeoutMs));
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(native_->output, &info)) return false;
  std::string screen;
  std::wstring row(static_cast<std::size_t>(info.dwSize.X), L' ');
  for (SHORT y = 0; y <= info.dwCursorPosition.Y; ++y) {
    DWORD got = 0;
    ReadConsoleOutputCharacterW(native_->output, row.data(), static_cast<DWORD>(row.size()),
                                COORD{0, y}, &got);
    std::wstring_view text(row.data(), got);
    std::size_t end = text.find_last_not_of(L' ');
    screen += support::toUtf8(text.substr(0, end == std::wstring_view::npos ? 0 : end + 1));
    if (y < info.dwCursorPosition.Y) screen += "\r\n";
  }
  bool grew = screen != screen_;
  screen_ = std::move(screen);
  return grew;
}

bool PtySession::waitFor(std::string_view text, int timeoutMs) {
  for (int waited = 0;; waited += 20) {
    readSome(0);
    std::size_t at = screen_.find(text, consumed_);
    if (at != std::string::npos) {
      consumed_ = at + text.size();
      return true;
    }
    if (exited_ || waited >= timeoutMs) return false;
    if (WaitForSingleObject(native_->process.hProcess, 0) == WAIT_OBJECT_0) {
      DWORD code = 0;
      GetExitCodeProcess(native_->process.hProcess, &code);
      exited_ = true;
      status_ = static_cast<int>(code);
      continue;  // one more look at what it left on the screen
    }
    Sleep(20);
  }
}

void PtySession::type(std::string_view bytes) {
  std::vector<INPUT_RECORD> records = keyRecords(bytes);
  DWORD written = 0;
  if (!records.empty())
    WriteConsoleInputW(native_->input, records.data(), static_cast<DWORD>(records.size()), &written);
}

// The console's Ctrl-C event goes to every process attached to it: this one
// ignores it.
void PtySession::sendSignal(int number) {
  if (number != SIGINT) throw std::logic_error("only SIGINT has a console event");
  if (exited_) return;
  SetConsoleCtrlHandler(nullptr, TRUE);
  GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
}

int PtySession::finish(int timeoutMs) {
  if (!exited_) {
    DWORD code = 0;
    if (WaitForSingleObject(native_->process.hProcess, static_cast<DWORD>(timeoutMs)) ==
        WAIT_OBJECT_0) {
      GetExitCodeProcess(native_->process.hProcess, &code);
      status_ = static_cast<int>(code);
    } else {
      TerminateProcess(native_->process.hProcess, 1);
      WaitForSingleObject(native_->process.hProcess, 5000);
      status_ = -1;
    }
    exited_ = true;
  }
  readSome(0);
  return status_;
}

// A new console starts with line input, echo and processed input; the run
// must leave it so.
testing::AssertionResult PtySession::terminalRestored() const {
  constexpr DWORD kCooked = ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT;
  DWORD now = 0;
  if (!GetConsoleMode(native_->input, &now))
    return testing::AssertionFailure() << "cannot read the console's input mode";
  DWORD before = native_->firstInputMode;
  if ((before & kCooked) != kCooked) before |= kCooked;  // first seen after the run went raw
  if ((now & kCooked) == kCooked && (before & ~kCooked) == (now & ~kCooked))
    return testing::AssertionSuccess();
  return testing::AssertionFailure() << "console input mode left changed: 0x" << std::hex << before
                                     << " -> 0x" << now;
}

bool screenShowsBells() { return false; }

}  // namespace testing_support
