/*
 * Runs a function or a program in a forked child without a terminal and returns its status and
 * output. The output goes through files in a temporary directory, so a child that writes much
 * cannot block on a full pipe. The parent reads them only after the child has ended.
 */
#include "run_command.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "fixtures.h"

namespace testing_support {

CommandResult runInChild(const std::function<int()>& body, const std::filesystem::path& dir,
                         const ChildSetup& setup) {
  TempDir capture;
  std::string outPath = capture / "out";
  std::string errPath = capture / "err";
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::setsid();  // no controlling terminal
    int in = ::open("/dev/null", O_RDONLY);
    int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    // An open may itself have returned 0, 1 or 2 if that descriptor was free; closing it would
    // undo the redirection.
    for (int fd : {in, out, err})
      if (fd > 2) ::close(fd);
    if (::chdir(dir.c_str()) != 0) _exit(126);
    if (setup) setup();
    // _exit runs no destructors, so the child's copy of capture does not remove the directory
    // before the parent has read it.
    _exit(body());
  }
  // Waits without a time limit.
  int status = 0;
  ::waitpid(pid, &status, 0);
  CommandResult result;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  Bytes out = readFile(outPath);
  Bytes err = readFile(errPath);
  result.out.assign(out.begin(), out.end());
  result.err.assign(err.begin(), err.end());
  return result;
}

CommandResult runCommand(const std::vector<std::string>& argv, const std::filesystem::path& dir,
                         const EnvList& env, const ChildSetup& setup) {
  // The stated return type is needed: a lambda that returns void would not convert to
  // std::function<int()>.
  return runInChild([&]() -> int { execProgram(argv, env); }, dir, setup);
}

}  // namespace testing_support
