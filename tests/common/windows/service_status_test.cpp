// A Windows service's life as the service control manager hears it,
// through the seams: the watch's notifier and the manager's controls in,
// each status reported out (a fake for SetServiceStatus), and where its
// notes go (a fake Event Log, a real log file). The service itself under
// Wine's manager is stampwel_service_windows_test.
#include <windows.h>
#include <winsvc.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "fixtures.h"
#include "running_service.h"
#include "system/break_signals.h"
#include "system/process.h"

namespace testing_support {
namespace {

using support::EventKind;
using support::ServiceStatusReporter;

struct Reported {
  DWORD state, checkpoint, hintMs, accepted, win32Exit = NO_ERROR, serviceExit = 0;
  bool operator==(const Reported&) const = default;
};

void PrintTo(const Reported& r, std::ostream* out) {
  *out << "{state " << r.state << ", checkpoint " << r.checkpoint << ", hint " << r.hintMs
       << ", accepted " << r.accepted << ", exit " << r.win32Exit << "/" << r.serviceExit << "}";
}

class RecordedStatus final : public support::ServiceStatusSink {
 public:
  void report(const SERVICE_STATUS& s) override {
    EXPECT_EQ(s.dwServiceType, DWORD{SERVICE_WIN32_OWN_PROCESS});
    reports.push_back({s.dwCurrentState, s.dwCheckPoint, s.dwWaitHint, s.dwControlsAccepted,
                       s.dwWin32ExitCode, s.dwServiceSpecificExitCode});
  }
  std::vector<Reported> reports;
};

class RecordedEvents final : public support::EventLog {
 public:
  explicit RecordedEvents(std::vector<std::pair<EventKind, std::string>>& events)
      : events_(events) {}
  void write(EventKind kind, std::string_view text) override { events_.emplace_back(kind, text); }

 private:
  std::vector<std::pair<EventKind, std::string>>& events_;
};

// What the watch tells its notifier, and what the manager sends.
enum class Step { moreTime, ready, stopping, control, stopped };
struct Action {
  Step step;
  DWORD value = 0;  // the milliseconds, the control or the exit status
};

struct LifeCase {
  const char* name;
  std::vector<Action> actions;  // after the service's main reported its start
  std::vector<Reported> expected;
  bool breakAsked = false;
  bool reloadAsked = false;
};

void PrintTo(const LifeCase& c, std::ostream* out) { *out << c.name; }

constexpr DWORD kStartPending = SERVICE_START_PENDING, kRunning = SERVICE_RUNNING,
                kStopPending = SERVICE_STOP_PENDING, kStopped = SERVICE_STOPPED;
constexpr DWORD kAll = ServiceStatusReporter::kAccepted;
constexpr DWORD kStartHint = ServiceStatusReporter::kStartHintMs;
constexpr DWORD kStopHint = ServiceStatusReporter::kStopHintMs;
constexpr Reported kStarting{kStartPending, 1, kStartHint, kAll};
constexpr Reported kRan{kRunning, 0, 0, kAll};

class ServiceLife : public testing::TestWithParam<LifeCase> {};

TEST_P(ServiceLife, IsReportedStepByStep) {
  const LifeCase& c = GetParam();
  RecordedStatus sink;
  ServiceStatusReporter status(sink);
  std::vector<std::pair<EventKind, std::string>> events;
  support::ServiceLog log(std::make_unique<RecordedEvents>(events));
  support::ServiceControlNotifier notifier({status, log});
  status.starting();
  for (const Action& action : c.actions) {
    switch (action.step) {
      case Step::moreTime: EXPECT_TRUE(notifier.extendTimeout(action.value * 1000LL)); break;
      case Step::ready: EXPECT_TRUE(notifier.ready("watching 1 base in 2 directories")); break;
      case Step::stopping: EXPECT_TRUE(notifier.stopping()); break;
      case Step::control: EXPECT_EQ(status.control(action.value), DWORD{NO_ERROR}); break;
      case Step::stopped: status.stopped(static_cast<int>(action.value)); break;
    }
  }
  EXPECT_EQ(sink.reports, c.expected);
  EXPECT_EQ(support::breakPending(), c.breakAsked);
  EXPECT_EQ(support::takeReloadRequest(), c.reloadAsked);
  support::clearBreak();
  // The Event Log hears of the start only when the manager does.
  std::vector<std::pair<EventKind, std::string>> told;
  if (std::find(c.expected.begin(), c.expected.end(), kRan) != c.expected.end())
    told.emplace_back(EventKind::information, "running: watching 1 base in 2 directories");
  EXPECT_EQ(events, told);
}

INSTANTIATE_TEST_SUITE_P(
    Service, ServiceLife,
    testing::Values(
        // Each base of the first pass asks for another minute.
        LifeCase{
            "ALongFirstPass",
            {{Step::moreTime, 60'000}, {Step::moreTime, 60'000}, {Step::ready}},
            {kStarting, {kStartPending, 2, 60'000, kAll}, {kStartPending, 3, 60'000, kAll}, kRan}},
        // The handler says STOP_PENDING at once; the watch again once it
        // ends its loop, between stores.
        LifeCase{"AStop",
                 {{Step::ready},
                  {Step::control, SERVICE_CONTROL_STOP},
                  {Step::stopping},
                  {Step::stopped, 0}},
                 {kStarting,
                  kRan,
                  {kStopPending, 1, kStopHint, 0},
                  {kStopPending, 2, kStopHint, 0},
                  {kStopped, 0, 0, 0}},
                 true},
        // A shutdown while the first pass runs: its next request for time is
        // the stop's, and it never says RUNNING.
        LifeCase{"AShutdownDuringTheFirstPass",
                 {{Step::control, SERVICE_CONTROL_SHUTDOWN},
                  {Step::moreTime, 60'000},
                  {Step::ready},
                  {Step::stopped, 0}},
                 {kStarting,
                  {kStopPending, 1, kStopHint, 0},
                  {kStopPending, 2, 60'000, 0},
                  {kStopped, 0, 0, 0}},
                 true},
        LifeCase{"AChangeOfParameters",
                 {{Step::ready},
                  {Step::control, SERVICE_CONTROL_PARAMCHANGE},
                  {Step::control, SERVICE_CONTROL_INTERROGATE}},
                 {kStarting, kRan},
                 false,
                 true},
        // The exit status is the service's own code, beside 1066.
        LifeCase{"AFailureAtTheStart",
                 {{Step::stopped, 2}},
                 {kStarting, {kStopped, 0, 0, 0, ERROR_SERVICE_SPECIFIC_ERROR, 2}}},
        LifeCase{"AFailureWhileRunning",
                 {{Step::ready}, {Step::stopped, 154}},
                 {kStarting, kRan, {kStopped, 0, 0, 0, ERROR_SERVICE_SPECIFIC_ERROR, 154}}},
        LifeCase{"NothingAfterTheEnd",
                 {{Step::stopped, 0},
                  {Step::ready},
                  {Step::moreTime, 1000},
                  {Step::stopping},
                  {Step::stopped, 5}},
                 {kStarting, {kStopped, 0, 0, 0}}}),
    [](const testing::TestParamInfo<LifeCase>& info) { return std::string(info.param.name); });

TEST(ServiceControls, TakesStopShutdownAndParametersAndNoOther) {
  RecordedStatus sink;
  ServiceStatusReporter status(sink);
  EXPECT_EQ(status.control(SERVICE_CONTROL_PAUSE), DWORD{ERROR_CALL_NOT_IMPLEMENTED});
  EXPECT_EQ(status.control(SERVICE_CONTROL_INTERROGATE), DWORD{NO_ERROR});
  EXPECT_TRUE(sink.reports.empty());
  EXPECT_FALSE(support::breakPending());
  EXPECT_FALSE(support::takeReloadRequest());
}

// Each line goes to the Event Log as it is, and to the file after the
// local time and the program's name; a file already there is added to.
TEST(ServiceLogFile, TakesEachLineAfterItsTimeAndKeepsWhatWasThere) {
  TempDir temp;
  std::string path = (temp / "stampwel.log").string();
  writeFile(temp / "stampwel.log", Bytes{'o', 'l', 'd', '\r', '\n'});
  std::string name = support::programName();
  support::setProgramName("stampwel");
  std::vector<std::pair<EventKind, std::string>> events;
  {
    support::ServiceLog log(std::make_unique<RecordedEvents>(events));
    log.write(EventKind::information,
              "starting");  // before the file is named: the Event Log's alone
    ASSERT_EQ(log.openFile(path), DWORD{0});
    log.write(EventKind::warning, "Uploads: 3 of 40 files not found: A.TXT, B.TXT, C.TXT");
    log.write(EventKind::error, "Runtime error 002 at 822F:0015.");
  }
  support::setProgramName(name);
  EXPECT_EQ(events,
            (std::vector<std::pair<EventKind, std::string>>{
                {EventKind::information, "starting"},
                {EventKind::warning, "Uploads: 3 of 40 files not found: A.TXT, B.TXT, C.TXT"},
                {EventKind::error, "Runtime error 002 at 822F:0015."}}));
  Bytes bytes = readFile(temp / "stampwel.log");
  std::string text(bytes.begin(), bytes.end());
  const std::string when = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d )";
  EXPECT_TRUE(std::regex_match(
      text, std::regex("old\r\n" + when +
                       "stampwel: Uploads: 3 of 40 files not found: A\\.TXT, B\\.TXT, C\\.TXT\r\n" +
                       when + "stampwel: Runtime error 002 at 822F:0015\\.\r\n")))
      << text;
  support::ServiceLog log(nullptr);
  EXPECT_NE(log.openFile(temp.path().string()), DWORD{0}) << "a directory";
}

}  // namespace
}  // namespace testing_support
