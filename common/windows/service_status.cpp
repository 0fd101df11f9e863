#include "service_status.h"

#include "system/break_signals.h"

namespace support {

void ServiceStatusReporter::set(DWORD state, DWORD hintMs) {
  bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
  status_.dwCheckPoint = !pending                          ? 0
                         : status_.dwCurrentState == state ? status_.dwCheckPoint + 1
                                                           : 1;
  status_.dwCurrentState = state;
  status_.dwWaitHint = pending ? hintMs : 0;
  status_.dwControlsAccepted =
      state == SERVICE_START_PENDING || state == SERVICE_RUNNING ? kAccepted : 0;
  sink_.report(status_);
}

void ServiceStatusReporter::starting() {
  std::lock_guard lock(mutex_);
  if (!ended_ && status_.dwCurrentState == SERVICE_STOPPED)
    set(SERVICE_START_PENDING, kStartHintMs);
}

void ServiceStatusReporter::moreTime(DWORD hintMs) {
  std::lock_guard lock(mutex_);
  DWORD state = status_.dwCurrentState;
  if (state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING) set(state, hintMs);
}

bool ServiceStatusReporter::running() {
  std::lock_guard lock(mutex_);
  if (status_.dwCurrentState != SERVICE_START_PENDING) return false;
  set(SERVICE_RUNNING, 0);
  return true;
}

void ServiceStatusReporter::stopping() {
  std::lock_guard lock(mutex_);
  if (!ended_ && status_.dwCurrentState != SERVICE_STOPPED) set(SERVICE_STOP_PENDING, kStopHintMs);
}

void ServiceStatusReporter::stopped(int exitStatus) {
  std::lock_guard lock(mutex_);
  if (ended_) return;
  ended_ = true;
  status_.dwWin32ExitCode = exitStatus == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
  status_.dwServiceSpecificExitCode = static_cast<DWORD>(exitStatus);
  set(SERVICE_STOPPED, 0);
}

DWORD ServiceStatusReporter::control(DWORD code) {
  switch (code) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      stopping();
      requestBreak();
      return NO_ERROR;
    case SERVICE_CONTROL_PARAMCHANGE: requestReload(); return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE: return NO_ERROR;
    default: return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

}  // namespace support
