/*
 * Tries to lock the current directory and tells the caller whether to go on. Only a busy lock
 * stops the run, with kSharingViolation; a system that cannot lock gets a note and the run
 * continues.
 */
#include "host_lock.h"

#include "dos_errors.h"
#include "process.h"

namespace support {

std::optional<int> lockHostDirectory() {
  HostLockHolder holder;
  std::string reason;
  switch (lockCurrentDirectory(holder, reason)) {
    case HostLockOutcome::held:
      return std::nullopt;
    case HostLockOutcome::unsupported:
      reportProblem("cannot lock this host directory (" + reason +
                    "); going on without a guard against a second run");
      return std::nullopt;
    case HostLockOutcome::busy:
      break;
  }
  std::string who = "another " + (holder.program.empty() ? std::string("run") : holder.program);
  // The process number is added only when known: program "redrivo" with number 0 gives just
  // "another redrivo".
  if (holder.processId > 0) who += " (process " + std::to_string(holder.processId) + ")";
  reportProblem(who + " is working on this host; nothing was done");
  return kSharingViolation;
}

}  // namespace support
