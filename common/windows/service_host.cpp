// The service control manager starts the program with the service's
// command line and waits for it to connect: the main thread then lends
// itself to the dispatcher, which calls the service's main on a thread of
// its own, and the control handler on another. The run happens on the
// service's thread; every way it ends reports STOPPED with its exit status
// and ends the process there.
#include "run/service_host.h"

#include <windows.h>
#include <winsvc.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "break_event.h"
#include "files/file_failure.h"
#include "run/run.h"
#include "running_service.h"
#include "system/dos_errors.h"
#include "system/process.h"
#include "wide_text.h"

namespace support {
namespace {

class ManagerSink final : public ServiceStatusSink {
 public:
  void report(const SERVICE_STATUS& status) override {
    SERVICE_STATUS copy = status;
    SetServiceStatus(handle, &copy);
  }
  SERVICE_STATUS_HANDLE handle = nullptr;
};

struct Service {
  explicit Service(const std::function<int()>& body) : body(body) {}
  const std::function<int()>& body;
  ManagerSink sink;
  ServiceStatusReporter status{sink};
  std::unique_ptr<ServiceLog> log;
  std::unique_ptr<RunningService> running;  // once the service's main has begun
};
// Never destroyed: the dispatcher's thread may call in until the process is gone.
Service* service = nullptr;

DWORD WINAPI onControl(DWORD code, DWORD, void*, void*) { return service->status.control(code); }

void copyToLog(std::string_view message) { service->log->write(EventKind::warning, message); }

void logReport(std::string_view report) {
  while (!report.empty() && (report.back() == '\n' || report.back() == '\r'))
    report.remove_suffix(1);
  service->log->write(EventKind::error, report);
}

// The standard output is NUL for a service: nothing to close there.
[[noreturn]] void endService(int status) {
  if (status == 0)
    service->log->write(EventKind::information, "stopped");
  else
    service->log->write(EventKind::error, "stopped with exit status " + std::to_string(status));
  service->status.stopped(status);
  std::exit(status);
}

void WINAPI serviceMain(DWORD argc, wchar_t** argv) {
  std::wstring name = argc > 0 && argv[0] != nullptr ? argv[0] : L"";
  service->sink.handle = RegisterServiceCtrlHandlerExW(name.c_str(), onControl, nullptr);
  if (service->sink.handle == nullptr) std::exit(kGeneralFailure);  // nothing can be told
  service->status.starting();
  service->log = std::make_unique<ServiceLog>(openEventLog(toUtf8(name)));
  service->running =
      std::make_unique<RunningService>(RunningService{service->status, *service->log});
  // A service outlives the sessions of those who log on and off.
  ignoreLogOff();
  copyProblemsTo(copyToLog);
  setRunEnding({logReport, endService});
  service->log->write(EventKind::information, "starting");
  terminate(service->body());
}

}  // namespace

RunningService* runningService() { return service ? service->running.get() : nullptr; }

void runAsServiceIfStarted(const std::function<int()>& body) {
  service = new Service(body);
  wchar_t anyName[] = L"";  // the only service of its process: its name is not checked
  SERVICE_TABLE_ENTRYW table[] = {{anyName, serviceMain}, {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcherW(table)) {
    delete std::exchange(service, nullptr);
    return;
  }
  // The dispatcher returns once STOPPED is reported, while the service's
  // thread goes on to end the process: it must not end here meanwhile.
  for (;;) Sleep(INFINITE);
}

bool hasServiceMode() { return true; }

bool runningAsService() { return runningService() != nullptr; }

std::uint16_t applyServiceSettings(const ServiceSettings& settings) {
  for (const auto& [name, value] : settings.environment) {
    // The C library's copy too, which getenv reads.
    if (_wputenv(toWide(name + "=" + value).c_str()) != 0) {
      reportProblem("cannot set " + shownOnStandardError(name) + " for the service");
      return kGeneralFailure;
    }
  }
  if (!settings.directory.empty() &&
      !SetCurrentDirectoryW(toWidePath(settings.directory).c_str())) {
    DWORD error = GetLastError();
    reportProblem("cannot work in " + hostPathOnStandardError(settings.directory) + ": " +
                  describeSystemError(static_cast<int>(error)));
    return dosErrorFromSystem(static_cast<int>(error));
  }
  if (!settings.logFile.empty() && service) {
    if (DWORD error = service->log->openFile(settings.logFile)) {
      reportProblem("cannot open the log file " + hostPathOnStandardError(settings.logFile) + ": " +
                    describeSystemError(static_cast<int>(error)));
      return dosErrorFromSystem(static_cast<int>(error));
    }
  }
  return 0;
}

}  // namespace support
