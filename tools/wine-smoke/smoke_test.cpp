// Checks that the cross toolchain, GoogleTest and Wine give the tests what they
// rely on: threads, child processes with piped output, and a child's own
// console driven by key events and Ctrl+C.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "smoke.h"

namespace {

// Only the program path is quoted, so a folder with spaces stays one argument. `arguments` is
// appended as it stands, and callers add any quotes it needs.
std::wstring child_command(const std::wstring& arguments) {
  return L"\"" + exe_folder() + L"smoke_child.exe\" " + arguments;
}

TEST(Threads, EveryThreadsWorkIsCounted) {
  EXPECT_EQ(count_in_threads(4, 10000), 40000u);
}

TEST(ChildProcess, OutputComesThroughThePipeWithTheExitCode) {
  Captured run = run_and_capture(child_command(L"echo one \"two words\""));
  // The quotes are gone because the child prints its parsed arguments joined by spaces, and its
  // text-mode stdout turns "\n" into "\r\n".
  EXPECT_EQ(run.output, "args: one two words\r\n");
  EXPECT_EQ(run.exit_code, 7u);
}

// A child started with CREATE_NEW_CONSOLE, which this process then attaches to
// so that it can type into that console and read its screen.
class ChildConsole : public testing::Test {
 protected:
  void start(const std::wstring& arguments, DWORD extra_flags = 0) {
    // CreateProcessW may write to the command line buffer, so it needs a modifiable string.
    std::wstring command = child_command(arguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE,
                               CREATE_NEW_CONSOLE | extra_flags, nullptr, nullptr,
                               &startup, &process_));
    // A process can have only one console, so AttachConsole would fail while the old one is held.
    FreeConsole();
    // The child's console may not exist yet right after CreateProcessW.
    for (int attempt = 0; attempt < 100 && !AttachConsole(process_.dwProcessId); ++attempt)
      Sleep(20);
    // These names resolve to the console attached at the time of the call, so they must be opened
    // after AttachConsole.
    input_ = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
    output_ = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(input_, INVALID_HANDLE_VALUE);
    ASSERT_NE(output_, INVALID_HANDLE_VALUE);
  }

  void TearDown() override {
    if (process_.hProcess) {
      // A zero timeout only polls. A child still waiting for keys would otherwise outlive the
      // test.
      if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT)
        TerminateProcess(process_.hProcess, 99);
      CloseHandle(process_.hThread);
      CloseHandle(process_.hProcess);
    }
    if (input_ != INVALID_HANDLE_VALUE) CloseHandle(input_);
    if (output_ != INVALID_HANDLE_VALUE) CloseHandle(output_);
    FreeConsole();
  }

  // Each character becomes a key-down and a key-up record, so "abcq" queues 8, of which the child
  // acts on 4.
  void type(const std::wstring& text) {
    std::vector<INPUT_RECORD> records;
    for (wchar_t ch : text)
      for (BOOL down : {TRUE, FALSE}) {
        INPUT_RECORD record{};
        record.EventType = KEY_EVENT;
        record.Event.KeyEvent.bKeyDown = down;
        record.Event.KeyEvent.wRepeatCount = 1;
        record.Event.KeyEvent.uChar.UnicodeChar = ch;
        records.push_back(record);
      }
    DWORD written = 0;
    ASSERT_TRUE(WriteConsoleInputW(input_, records.data(), DWORD(records.size()), &written));
    EXPECT_EQ(written, records.size());
  }

  std::wstring first_line(DWORD width = 40) {
    std::wstring text(width, L' ');
    DWORD read = 0;
    ReadConsoleOutputCharacterW(output_, text.data(), width, COORD{0, 0}, &read);
    text.resize(read);
    // On a blank row find_last_not_of returns npos, and adding 1 wraps to 0, which gives an empty
    // string.
    return text.substr(0, text.find_last_not_of(L' ') + 1);
  }

  bool screen_starts_with(const std::wstring& expected, int timeout_ms = 5000) {
    for (int waited = 0; waited < timeout_ms; waited += 20) {
      if (first_line().starts_with(expected)) return true;
      Sleep(20);
    }
    return false;
  }

  DWORD exit_code(int timeout_ms = 5000) {
    // 999 is not a code the child returns, so it marks a child that did not exit in time.
    DWORD code = 999;
    if (WaitForSingleObject(process_.hProcess, timeout_ms) == WAIT_OBJECT_0)
      GetExitCodeProcess(process_.hProcess, &code);
    return code;
  }

  PROCESS_INFORMATION process_{};
  HANDLE input_ = INVALID_HANDLE_VALUE;
  HANDLE output_ = INVALID_HANDLE_VALUE;
};

TEST_F(ChildConsole, KeyEventsReachTheChildAndItsEchoIsOnScreen) {
  start(L"keys");
  ASSERT_TRUE(screen_starts_with(L"ready>")) << "screen: " << testing::PrintToString(first_line());
  type(L"abcq");
  // The 'q' ends the loop before it is counted or echoed, which leaves 3.
  EXPECT_EQ(exit_code(), 3u);
  // The screen outlives the child because this process is still attached to its console.
  EXPECT_EQ(first_line(), L"ready>abc");
}

TEST_F(ChildConsole, CtrlCReachesTheChildsHandler) {
  start(L"ctrl-c");
  // The child prints "armed" only after installing its handler, so an event sent earlier could be
  // missed.
  ASSERT_TRUE(screen_starts_with(L"armed")) << "screen: " << testing::PrintToString(first_line());
  SetConsoleCtrlHandler(nullptr, TRUE);  // the event goes to every attached process, this one too
  ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
  // This outlasts the child's own 10 s wait, so a lost event shows up as exit code 1, not 999.
  EXPECT_EQ(exit_code(12000), 0u);
  SetConsoleCtrlHandler(nullptr, FALSE);
}

}  // namespace
