/*
 * Helpers that exercise threads, the module path and child processes. run_and_capture starts a
 * child with stdout and stderr on one pipe, drains it until end of file, and only then waits for
 * the exit code.
 */
#include "smoke.h"

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

unsigned count_in_threads(unsigned threads, unsigned per_thread) {
  std::atomic<unsigned> total{0};
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t)
    workers.emplace_back([&] {
      // The increments are atomic, so none is lost: 4 threads of 1000 give exactly 4000. The
      // workers use total by reference and must be joined before it goes out of scope.
      for (unsigned i = 0; i < per_thread; ++i) total.fetch_add(1);
    });
  for (auto& worker : workers) worker.join();
  return total.load();
}

std::wstring exe_folder() {
  wchar_t path[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path, length);
  // Keeps the last backslash: C:\a\b.exe gives C:\a\.
  return folder.substr(0, folder.find_last_of(L'\\') + 1);
}

Captured run_and_capture(std::wstring command_line) {
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inheritable, 0))
    throw std::runtime_error("CreatePipe failed");
  // Only the write end goes to the child; our read end must not, or the pipe
  // never reports end of file.
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = write_end;
  startup.hStdError = write_end;
  PROCESS_INFORMATION process{};
  BOOL started = CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE,
                                0, nullptr, nullptr, &startup, &process);
  // Closed before reading starts, because the pipe reports its end only when no write handle is
  // left open, ours included.
  CloseHandle(write_end);
  if (!started) {
    CloseHandle(read_end);
    throw std::runtime_error("CreateProcessW failed");
  }

  Captured result;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) && got > 0)
    result.output.append(buffer, got);
  CloseHandle(read_end);
  // Waiting before the pipe is drained could hang: a child with more output than the pipe holds
  // would block and never exit.
  WaitForSingleObject(process.hProcess, INFINITE);
  GetExitCodeProcess(process.hProcess, &result.exit_code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return result;
}
