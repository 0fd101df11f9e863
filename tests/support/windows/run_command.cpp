/*
 * Runs a child to its end and returns its exit status with both output streams. The streams are
 * collected in files rather than pipes, so the child cannot stall on a full pipe, and they are
 * read only once it has ended.
 */
#include "run_command.h"

#include <stdexcept>

#include "child_process.h"
#include "fixtures.h"

namespace testing_support {

// No console at all (DETACHED_PROCESS), as a service or a redirected run
// has; the output goes to files, the input comes from NUL.
CommandResult runCommand(const std::vector<std::string>& argv, const std::filesystem::path& dir,
                         const EnvList& env, const ChildSetup& setup) {
  if (setup) throw std::logic_error("a child setup function needs fork: POSIX only");
  TempDir capture;
  std::filesystem::path outPath = capture / "out";
  std::filesystem::path errPath = capture / "err";
  ChildStart how;
  how.input = inheritableFile(L"NUL", GENERIC_READ, OPEN_EXISTING);
  how.output = inheritableFile(outPath.wstring(), GENERIC_WRITE, CREATE_ALWAYS);
  how.error = inheritableFile(errPath.wstring(), GENERIC_WRITE, CREATE_ALWAYS);
  how.flags = DETACHED_PROCESS;
  PROCESS_INFORMATION process{};
  try {
    process = startChild(argv, dir, env, how);
  } catch (...) {
    for (HANDLE h : {how.input, how.output, how.error}) CloseHandle(h);
    throw;
  }
  // The child holds its own inherited copies by now, so closing these does not disturb it.
  for (HANDLE h : {how.input, how.output, how.error}) CloseHandle(h);
  CommandResult result;
  // A child still running after 60 seconds is ended and reported as -1, with whatever it had
  // written so far. TerminateProcess only starts the ending, so the second wait makes sure the
  // process is gone before its files are read.
  if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) {
    TerminateProcess(process.hProcess, 1);
    WaitForSingleObject(process.hProcess, INFINITE);
    result.status = -1;
  } else {
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    result.status = static_cast<int>(code);
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  Bytes out = readFile(outPath);
  Bytes err = readFile(errPath);
  result.out.assign(out.begin(), out.end());
  result.err.assign(err.begin(), err.end());
  return result;
}

}  // namespace testing_support
