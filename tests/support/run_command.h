// Runs a program with no terminal (its own session, standard input from
// /dev/null) and collects what it writes.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "pty_session.h"

namespace testing_support {

struct CommandResult {
  int status = -1;  // the exit status, or 128 + a signal number
  std::string out;
  std::string err;
};

CommandResult runCommand(const std::vector<std::string>& argv, const std::filesystem::path& dir,
                         const EnvList& env = {});

}  // namespace testing_support
