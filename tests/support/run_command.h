// Runs a program with no terminal (its own session, standard input from
// /dev/null) and collects what it writes.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "pty_session.h"

namespace testing_support {

struct CommandResult {
  int status = -1;  // the exit status, or 128 + a signal number
  std::string out;
  std::string err;
};

// What a child does to its standard streams (or signals) just before it runs
// the program: close one, point one elsewhere, ignore a signal.
using ChildSetup = std::function<void()>;

CommandResult runCommand(const std::vector<std::string>& argv, const std::filesystem::path& dir,
                         const EnvList& env = {}, const ChildSetup& setup = {});

// The same for a function run in a child process; its return is the status.
CommandResult runInChild(const std::function<int()>& body, const std::filesystem::path& dir,
                         const ChildSetup& setup = {});

}  // namespace testing_support
