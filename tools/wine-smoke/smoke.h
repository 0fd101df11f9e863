// Small helpers for the smoke tests: threads, and child processes.
#pragma once
#include <windows.h>

#include <string>

// Adds 1 `per_thread` times on each of `threads` std::threads.
unsigned count_in_threads(unsigned threads, unsigned per_thread);

// The folder of the running .exe, with a trailing backslash.
std::wstring exe_folder();

struct Captured {
  std::string output;  // the child's stdout and stderr, as bytes
  DWORD exit_code = 0;
};

// Runs `command_line`, reading its output through a pipe until it exits.
Captured run_and_capture(std::wstring command_line);
