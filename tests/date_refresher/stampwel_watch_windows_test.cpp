// stampwel.exe --watch as a process on real directories with the system's
// own notifications (ReadDirectoryChangesW): a change in a watched
// directory must reach the listing. The POSIX side is stampwel_watch_test.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "windows/child_process.h"
#include "stampwel_fixture.h"
#include "watch_process_helpers.h"

namespace testing_support {
namespace {

namespace fs = std::filesystem;

constexpr std::time_t kOld = kWatchOld;
constexpr std::time_t kNew = kWatchNew;

// The running watch. Its standard input is NUL, its output and error go to
// files. With no console, as Task Scheduler or a service runs it; or with a
// hidden console of its own, only so that a Ctrl-C can end it as an
// operator's would. Whatever way the test ends, the process is ended and
// waited for.
class WatchProcess {
 public:
  WatchProcess(bool ownConsole, const fs::path& host, const EnvList& env, const fs::path& out,
               const fs::path& err) {
    ChildStart how;
    how.input = inheritableFile(L"NUL", GENERIC_READ, OPEN_EXISTING);
    how.output = inheritableFile(out.wstring(), GENERIC_WRITE, CREATE_ALWAYS);
    how.error = inheritableFile(err.wstring(), GENERIC_WRITE, CREATE_ALWAYS);
    how.flags = ownConsole ? CREATE_NEW_CONSOLE : DETACHED_PROCESS;
    if (ownConsole) {
      how.startup.dwFlags = STARTF_USESHOWWINDOW;
      how.startup.wShowWindow = SW_HIDE;
    }
    try {
      process_ = startChild({stampwelPath(), "--watch", "--verbose"}, host, env, how);
    } catch (...) {
      for (HANDLE h : {how.input, how.output, how.error}) CloseHandle(h);
      throw;
    }
    for (HANDLE h : {how.input, how.output, how.error}) CloseHandle(h);
  }
  WatchProcess(const WatchProcess&) = delete;
  WatchProcess& operator=(const WatchProcess&) = delete;
  ~WatchProcess() {
    if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) {
      TerminateProcess(process_.hProcess, 1);
      WaitForSingleObject(process_.hProcess, INFINITE);
    }
    CloseHandle(process_.hThread);
    CloseHandle(process_.hProcess);
  }

  bool running() const { return WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT; }

  // A Ctrl-C on the child's console, which this process joins for the
  // moment; the exit status, or -1 when it did not end within the limit (it
  // is then ended by force). This process, on the console too, takes the
  // event in a handler of its own and goes on: the flag that ignores it
  // would be inherited by every child started after.
  int interrupt() {
    static bool handling = SetConsoleCtrlHandler(keepRunning, TRUE) != 0;
    if (!handling) return -1;
    FreeConsole();
    bool attached = false;
    for (int attempt = 0; attempt < 250 && !attached; ++attempt) {
      attached = AttachConsole(process_.dwProcessId) != 0;
      if (!attached) Sleep(20);
    }
    if (!attached) return -1;
    GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    FreeConsole();
    if (WaitForSingleObject(process_.hProcess, 60000) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(process_.hProcess, &code);
    return static_cast<int>(code);
  }

 private:
  static BOOL WINAPI keepRunning(DWORD) { return TRUE; }

  PROCESS_INFORMATION process_{};
};

// A host with one base, UPLOADS.DIR naming two files in F:\UP\.
// The parameter: whether the watch has a console (of its own) to be
// interrupted on, or none and is ended by force.
class StampwelWatchWindows : public testing::TestWithParam<bool> {
 protected:
  StampwelWatchWindows() {
    fs::create_directory(drive / "UP");
    makeFile(drive / "UP" / "README.TXT", kOld);
    makeFile(drive / "UP" / "GAME.ZIP", kOld);
    writeFile(host / "FBASES.DAT", makeBase({"Uploads", "UPLOADS", "F:\\UP\\"}, 1));
    writeFile(host / "UPLOADS.DIR", concat({makeEntry("README.TXT", 2), makeEntry("game.zip", 3)}));
  }

  // Whether entry `index` of the listing holds the date of `when`.
  bool stored(std::size_t index, std::time_t when) const {
    Bytes bytes = readFile(host / "UPLOADS.DIR");
    return bytes.size() >= (index + 1) * kEntrySize &&
           dateBytes(bytes, index) == packedBytes(when, kTestZoneOffset);
  }
  EnvList env() const { return {{"DOS_DRIVE_F", drive.path().string()}, {"TZ", kTestZone}}; }
  std::string err() const { return textOf(logs / "err"); }

  TempDir host, drive, logs;
};

TEST_P(StampwelWatchWindows, FilesTouchedAndSavedByRenameReachTheListing) {
  WatchProcess watch(GetParam(), host.path(), env(), logs / "out", logs / "err");
  ASSERT_TRUE(eventually([&] { return stored(0, kOld) && stored(1, kOld); })) << err();
  ASSERT_TRUE(watch.running()) << err();
  // Only the last-write time, as an archiver's restore sets it (Wine
  // reports it under FILE_NOTIFY_CHANGE_ATTRIBUTES alone).
  setModified(drive / "UP" / "README.TXT", kNew);
  EXPECT_TRUE(eventually([&] { return stored(0, kNew); })) << err();
  // An editor's save: a new file renamed over the old, named in another case
  // than both the file and the listing.
  makeFile(drive / "UP" / "save.tmp", kNew + 60);
  fs::rename(drive / "UP" / "save.tmp", drive / "UP" / "Game.Zip");
  EXPECT_TRUE(eventually([&] { return stored(1, kNew + 60); })) << err();
  EXPECT_TRUE(stored(0, kNew));
  EXPECT_TRUE(eventually([&] { return err().find("stampwel: Uploads: game.zip ") != std::string::npos; }))
      << err();
  if (GetParam()) {
    // Ctrl-C in its console is the keyboard's break: it ends the watch as it
    // ends a run.
    EXPECT_EQ(watch.interrupt(), 255) << err();
  } else {
    EXPECT_TRUE(watch.running()) << err();
  }
  EXPECT_NE(err().find("stampwel: Uploads: README.TXT "), std::string::npos) << err();
  // Every change was read as it was reported: none was taken for a loss.
  EXPECT_EQ(err().find("changes may have been missed"), std::string::npos) << err();
  // The first pass's lines, as a run prints them.
  EXPECT_NE(textOf(logs / "out").find("Processing FBASES.DAT\r\n\r\nUploads\r\n"), std::string::npos)
      << textOf(logs / "out");
}

INSTANTIATE_TEST_SUITE_P(Console, StampwelWatchWindows, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "OwnConsole" : "NoConsole";
                         });

}  // namespace
}  // namespace testing_support
