// Starting a program from a test on Windows: its command line, environment
// block and working directory, as CreateProcessW takes them.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pty_session.h"

namespace testing_support {

struct ChildStart {
  HANDLE input = nullptr;  // with STARTF_USESTDHANDLES; nullptr: left to the flags
  HANDLE output = nullptr;
  HANDLE error = nullptr;
  DWORD flags = 0;  // CREATE_NEW_CONSOLE, DETACHED_PROCESS...
  STARTUPINFOW startup{};
};

// A file (or NUL) opened as a child's standard stream, its handle inherited.
// Throws when it cannot be opened.
HANDLE inheritableFile(const std::wstring& path, DWORD access, DWORD disposition);

// Starts argv[0] (a path, made absolute) with the arguments quoted as the C
// runtime splits them, in `dir`, with `env` over this process's environment.
// Throws when it cannot be started.
PROCESS_INFORMATION startChild(const std::vector<std::string>& argv,
                               const std::filesystem::path& dir, const EnvList& env,
                               ChildStart& how);

}  // namespace testing_support
