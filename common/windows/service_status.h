// What a Windows service tells the service control manager from its start
// to its end: START_PENDING while the first pass runs, each request for more
// time a new checkpoint with that wait hint; RUNNING once everything is
// watched; STOP_PENDING once asked to stop; STOPPED with the exit status.
// The manager's controls are answered here too: stop and shutdown ask for a
// break (the watch ends between stores, with 0), a change of parameters for
// a reload. The controls come on the dispatcher's thread, the rest on the
// service's own: each call takes a lock.
#pragma once

#include <windows.h>
#include <winsvc.h>

#include <mutex>

namespace support {

// Where each status goes: SetServiceStatus, or a test's record.
class ServiceStatusSink {
 public:
  virtual void report(const SERVICE_STATUS& status) = 0;

 protected:
  ~ServiceStatusSink() = default;
};

class ServiceStatusReporter {
 public:
  // Until the first base is done: as long as the watch asks for after each.
  static constexpr DWORD kStartHintMs = 60'000;
  static constexpr DWORD kStopHintMs = 30'000;
  static constexpr DWORD kAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN |
                                     SERVICE_ACCEPT_PARAMCHANGE;

  explicit ServiceStatusReporter(ServiceStatusSink& sink) : sink_(sink) {}

  void starting();
  // More time for the start, or for the stop once one was asked for.
  void moreTime(DWORD hintMs);
  // RUNNING, unless a stop was asked for meanwhile; whether it was said.
  bool running();
  void stopping();
  // The last status: exit status 0 as NO_ERROR, any other as the service's
  // own code beside ERROR_SERVICE_SPECIFIC_ERROR, so it keeps the meaning
  // the tool's exit statuses have.
  void stopped(int exitStatus);
  // A control from the manager; returns what its handler returns.
  DWORD control(DWORD code);

 private:
  void set(DWORD state, DWORD hintMs);

  ServiceStatusSink& sink_;
  std::mutex mutex_;
  SERVICE_STATUS status_{SERVICE_WIN32_OWN_PROCESS, SERVICE_STOPPED, 0, NO_ERROR, 0, 0, 0};
  bool ended_ = false;
};

}  // namespace support
