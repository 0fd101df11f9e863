#include "files/host_lock.h"

#include <string_view>

#include "system/dos_errors.h"
#include "files/file_failure.h"
#include "files/file_system.h"
#include "system/process.h"

namespace support {
namespace {

bool isOneOfTheTools(const std::string& program) {
  return program == "redrivo" || program == "stampwel";
}

// Another tool's run by name, where the system tells; a process of another
// kind (a user's flock(1)) is not called a run.
std::string busyLine(const HostLockHolder& holder, const std::string& lockFile, bool watchLock) {
  std::string process =
      holder.processId > 0 ? " (process " + std::to_string(holder.processId) + ")" : "";
  // Only a watch holds the watch's lock file.
  if (watchLock && (holder.program.empty() || holder.program == "stampwel"))
    return "another stampwel --watch" + process + " is watching this host; nothing was done";
  if (holder.program.empty() || isOneOfTheTools(holder.program))
    return "another " + (holder.program.empty() ? std::string("run") : holder.program) + process +
           " is working on this host; nothing was done";
  // The name is the system's, any bytes a program file may be named with.
  return "the host's lock file " + lockFile + " is held by " +
         hostPathOnStandardError(holder.program) + process +
         "; nothing was done";
}

}  // namespace

std::optional<int> lockHostDirectory(bool changesFiles, const char* lockName) {
  HostLockAttempt attempt = lockCurrentDirectory(lockName);
  std::string lockFile = hostPathOnStandardError(wholeHostPath(systemFileSystem(), lockName));
  switch (attempt.outcome) {
    case HostLockOutcome::held:
      return std::nullopt;
    case HostLockOutcome::unsupported:
      reportProblem("cannot lock this host directory (" + attempt.reason +
                    "); going on without a guard against a second run");
      return std::nullopt;
    case HostLockOutcome::cannotOpen:
      if (!changesFiles) {
        reportProblem("cannot open the host's lock file " + lockFile + " (" + attempt.reason +
                      "); reading without it");
        return std::nullopt;
      }
      reportProblem("cannot open the host's lock file " + lockFile + " (" + attempt.reason +
                    "); nothing was done");
      return attempt.error != 0 ? int{attempt.error} : int{kAccessDenied};
    case HostLockOutcome::busy:
      break;
  }
  reportProblem(busyLine(attempt.holder, lockFile, std::string_view(lockName) == kWatchLockName));
  return kSharingViolation;
}

}  // namespace support
