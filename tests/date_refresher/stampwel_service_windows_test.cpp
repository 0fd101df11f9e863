// stampwel.exe --watch --service under the service control manager (Wine's
// here), set up with sc.exe as README.txt says: its start, a change that
// reaches the listing, a change of parameters, its stop and exit code; and
// a service that cannot start. Wine's sc.exe creates, starts, stops, queries
// and deletes, but sends no other control: the change of parameters goes by
// ControlService. The service runs in the time zone of Wine's manager, not
// this process's: its offset is taken from what the first pass stored. The
// status seen step by step is service_status_test.
#include <windows.h>
#include <winsvc.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "run_command.h"
#include "stampwel_fixture.h"
#include "watch_process_helpers.h"
#include "wide_text.h"

namespace testing_support {
namespace {

namespace fs = std::filesystem;

std::string systemProgram(const char* name) {
  wchar_t folder[MAX_PATH];
  UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  return support::toUtf8(std::wstring_view(folder, length)) + "\\" + name;
}

CommandResult sc(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), systemProgram("sc.exe"));
  return runCommand(arguments, fs::current_path());
}

// A number `sc query` shows, as "NAME : 1066  (0x42a)"; -1 when it is not there.
long queried(const std::string& text, const std::string& name) {
  std::smatch found;
  if (!std::regex_search(text, found, std::regex(name + R"(\s*:\s*(\d+))"))) return -1;
  return std::stol(found[1]);
}

// Two moments in January, so a zone has the same offset at both.
constexpr std::time_t kOld = 1484006400;  // 2017-01-10 00:00:00 UTC
constexpr std::time_t kNew = 1704931200;  // 2024-01-11 00:00:00 UTC

// The offset, in whole quarter hours, of the zone `date` holds `when` in.
std::optional<int> offsetOf(const Bytes& date, std::time_t when) {
  for (int quarters = -14 * 4; quarters <= 14 * 4; ++quarters)
    if (packedBytes(when, quarters * 900) == date) return quarters * 900;
  return std::nullopt;
}

// One service of this test process, made with `sc create NAME binPath= ...`;
// stopped and deleted however the test ends.
class InstalledService {
 public:
  explicit InstalledService(const std::string& commandLine)
      : name_("stampwel-test-" + std::to_string(GetCurrentProcessId())),
        manager_(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS)) {
    remove();  // one a crashed run left
    CommandResult made = sc({"create", name_, "binPath=", commandLine});
    EXPECT_EQ(made.status, 0) << made.out << made.err;
    service_ = OpenServiceW(manager_, support::toWide(name_).c_str(), SERVICE_ALL_ACCESS);
  }
  InstalledService(const InstalledService&) = delete;
  InstalledService& operator=(const InstalledService&) = delete;
  ~InstalledService() {
    remove();
    CloseServiceHandle(manager_);
  }

  const std::string& name() const { return name_; }
  bool opened() const { return service_ != nullptr; }
  DWORD state() {
    SERVICE_STATUS status{};
    return service_ && QueryServiceStatus(service_, &status) ? status.dwCurrentState : 0;
  }
  bool control(DWORD code) {
    SERVICE_STATUS status{};
    return ControlService(service_, code, &status) != 0;
  }

 private:
  void remove() {
    if (service_ == nullptr)
      service_ = OpenServiceW(manager_, support::toWide(name_).c_str(), SERVICE_ALL_ACCESS);
    if (service_ == nullptr) return;
    if (state() != SERVICE_STOPPED) control(SERVICE_CONTROL_STOP);
    eventually([&] { return state() == SERVICE_STOPPED; });
    DeleteService(service_);
    CloseServiceHandle(std::exchange(service_, nullptr));
  }

  std::string name_;
  SC_HANDLE manager_;
  SC_HANDLE service_ = nullptr;
};

// A host with one base, UPLOADS.DIR naming README.TXT in F:\UP\; F: is
// the service's own DOS_DRIVE_F, set on its command line. The host's folder
// has a name only Unicode holds whole, as the service's command line does.
class StampwelService : public testing::Test {
 protected:
  StampwelService() : host(temp.path() / fs::path(u8"H\u00f4te \u0425\u043e\u0441\u0442")) {
    fs::create_directory(host);
    fs::create_directory(drive / "UP");
    makeFile(drive / "UP" / "README.TXT", kOld);
    writeFile(host / "UPLOADS.DIR", makeEntry("README.TXT", 2));
  }
  static std::string utf8(const fs::path& path) {
    std::u8string name = path.u8string();
    return std::string(name.begin(), name.end());
  }
  std::string commandLine() const {
    return "\"" + utf8(fs::absolute(stampwelPath())) + "\" --watch --service --verbose --chdir \"" +
           utf8(host) + "\" --env \"DOS_DRIVE_F=" + utf8(drive.path()) +
           "\" --service-log stampwel.log";
  }
  Bytes storedDate() const {
    Bytes bytes = readFile(host / "UPLOADS.DIR");
    return bytes.size() >= kEntrySize ? dateBytes(bytes, 0) : Bytes();
  }
  std::string log() const { return textOf(host / "stampwel.log"); }

  TempDir temp, drive;
  fs::path host;
};

TEST_F(StampwelService, RunsUntilStoppedStoringWhatChanges) {
  writeFile(host / "FBASES.DAT", makeBase({"Uploads", "UPLOADS", "F:\\UP\\"}, 1));
  InstalledService service(commandLine());
  ASSERT_TRUE(service.opened());
  CommandResult started = sc({"start", service.name()});
  EXPECT_EQ(started.status, 0) << started.out;
  eventually([&] { return service.state() != SERVICE_START_PENDING; });
  ASSERT_EQ(service.state(), DWORD{SERVICE_RUNNING}) << sc({"query", service.name()}).out << log();
  std::optional<int> offset = offsetOf(storedDate(), kOld);
  ASSERT_TRUE(offset) << "the first pass stored no date of the file's\n" << log();
  EXPECT_NE(log().find(" stampwel: running: watching 1 base in "), std::string::npos) << log();
  setModified(drive / "UP" / "README.TXT", kNew);
  EXPECT_TRUE(eventually([&] { return storedDate() == packedBytes(kNew, *offset); })) << log();
  EXPECT_TRUE(eventually([&] {
    return log().find(" stampwel: Uploads: README.TXT ") != std::string::npos;
  })) << log();
  // A change of parameters reads FBASES.DAT again, as SIGHUP does.
  EXPECT_TRUE(service.control(SERVICE_CONTROL_PARAMCHANGE));
  EXPECT_TRUE(eventually([&] {
    return log().find("stampwel: asked to reload") != std::string::npos;
  })) << log();
  CommandResult stopped = sc({"stop", service.name()});
  EXPECT_EQ(stopped.status, 0) << stopped.out;
  ASSERT_TRUE(eventually([&] { return service.state() == SERVICE_STOPPED; })) << log();
  CommandResult query = sc({"query", service.name()});
  EXPECT_EQ(queried(query.out, "STATE"), SERVICE_STOPPED) << query.out;
  EXPECT_EQ(queried(query.out, "WIN32_EXIT_CODE"), 0) << query.out;
  EXPECT_EQ(queried(query.out, "SERVICE_EXIT_CODE"), 0) << query.out;
  EXPECT_TRUE(log().ends_with(" stampwel: stopped\r\n")) << log();
}

// A service that cannot start ends as a service all the same: its failure,
// and its exit status, which the manager keeps as the service's own code
// beside 1066. A mistake in its command line comes before any log file.
struct FailedStart {
  const char* name;
  const char* firstWords;  // before the service's own
  bool bases;              // FBASES.DAT is there
  std::vector<std::string> logged;
};

class StampwelServiceThatCannotStart : public StampwelService,
                                       public testing::WithParamInterface<FailedStart> {};

TEST_P(StampwelServiceThatCannotStart, EndsWithItsExitStatus) {
  const FailedStart& c = GetParam();
  if (c.bases) writeFile(host / "FBASES.DAT", makeBase({"Uploads", "UPLOADS", "F:\\UP\\"}, 1));
  std::string line = commandLine();
  line.insert(line.find(" --watch"), std::string(" ") + c.firstWords);
  InstalledService service(line);
  ASSERT_TRUE(service.opened());
  sc({"start", service.name()});
  ASSERT_TRUE(eventually([&] { return service.state() == SERVICE_STOPPED; }));
  CommandResult query = sc({"query", service.name()});
  EXPECT_EQ(queried(query.out, "WIN32_EXIT_CODE"), ERROR_SERVICE_SPECIFIC_ERROR) << query.out;
  EXPECT_EQ(queried(query.out, "SERVICE_EXIT_CODE"), 2) << query.out;
  for (const std::string& text : c.logged)
    EXPECT_NE(log().find(" stampwel: " + text), std::string::npos) << text << "\n" << log();
  if (c.logged.empty()) {
    EXPECT_FALSE(fs::exists(host / "stampwel.log"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Service, StampwelServiceThatCannotStart,
    testing::Values(FailedStart{"WithoutBases",
                                "",
                                false,
                                {"cannot open FBASES.DAT (", "Runtime error 002 at ",
                                 "stopped with exit status 2\r\n"}},
                    FailedStart{"AMistakeBeforeService", "--bogus", true, {}}),
    [](const testing::TestParamInfo<FailedStart>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace testing_support
