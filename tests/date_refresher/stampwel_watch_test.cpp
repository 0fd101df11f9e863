// stampwel --watch as a process on real directories with the system's own
// notifications: each scenario changes files the way a host or a user does
// and waits, with a generous overall limit, until the listing holds what a
// full pass would store. POSIX signals and processes, so not on Windows.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "pty_session.h"
#include "run_command.h"
#include "stampwel_fixture.h"
#include "watch_process_helpers.h"

namespace testing_support {
namespace {

namespace fs = std::filesystem;

constexpr std::time_t kOld = kWatchOld;
constexpr std::time_t kNew = kWatchNew;

// A host with one base, UPLOADS.DIR naming two files in F:\UP\.
class StampwelWatch : public testing::Test {
 protected:
  StampwelWatch() {
    fs::create_directory(drive / "UP");
    makeFile(drive / "UP" / "README.TXT", kOld);
    makeFile(drive / "UP" / "GAME.ZIP", kOld);
    writeBases({makeBase({"Uploads", "UPLOADS", "F:\\UP\\"}, 1)});
    writeFile(host / "UPLOADS.DIR", concat({makeEntry("README.TXT", 2), makeEntry("game.zip", 3)}));
  }
  ~StampwelWatch() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  void writeBases(const std::vector<Bytes>& bases) { writeFile(host / "FBASES.DAT", concat(bases)); }

  // Starts the watch and waits until its first pass stored every date.
  pid_t start(std::vector<std::string> options = {}, const EnvList& env = {}) {
    pid_t pid = launch(std::move(options), env);
    EXPECT_TRUE(eventually([&] { return stored("UPLOADS.DIR", 0, kOld) && stored("UPLOADS.DIR", 1, kOld); }))
        << textOf(errPath());
    pid_ = pid;
    return pid;
  }
  pid_t launch(std::vector<std::string> options, EnvList env = {}) {
    options.insert(options.begin(), {stampwelPath(), "--watch"});
    std::string out = (logs / "out").string(), err = errPath().string();
    pid_t pid = ::fork();
    if (pid == 0) {
      ::setsid();
      int none = ::open("/dev/null", O_RDONLY);
      ::dup2(none, 0);
      ::dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600), 1);
      ::dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600), 2);
      if (::chdir(host.path().c_str()) != 0) _exit(126);
      env.insert(env.end(), {{"DOS_DRIVE_F", drive.path().string()}, {"TZ", kTestZone}});
      execProgram(options, env);
    }
    return pid;
  }
  // Ends the watch by `signal`; its exit status.
  int stop(int signal = SIGTERM) {
    ::kill(pid_, signal);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  fs::path errPath() const { return logs / "err"; }

  // Whether entry `index` of the listing holds the date of `when`.
  bool stored(const std::string& listing, std::size_t index, std::time_t when) const {
    Bytes bytes = readFile(host / listing);
    return bytes.size() >= (index + 1) * kEntrySize &&
           dateBytes(bytes, index) == packedBytes(when, kTestZoneOffset);
  }

  TempDir host, drive, logs;
  pid_t pid_ = -1;
};

TEST_F(StampwelWatch, FilesWrittenTouchedAndSavedByRenameReachTheListing) {
  start({"--verbose"});
  setModified(drive / "UP" / "README.TXT", kNew);
  EXPECT_TRUE(eventually([&] { return stored("UPLOADS.DIR", 0, kNew); }));
  // An editor's save: a new file renamed over the old, named in another case.
  makeFile(drive / "UP" / ".save", kNew + 60);
  fs::rename(drive / "UP" / ".save", drive / "UP" / "GAME.ZIP");
  EXPECT_TRUE(eventually([&] { return stored("UPLOADS.DIR", 1, kNew + 60); }));
  EXPECT_TRUE(stored("UPLOADS.DIR", 0, kNew));
  EXPECT_EQ(stop(), 0);
  EXPECT_NE(textOf(errPath()).find("stampwel: Uploads: README.TXT "), std::string::npos)
      << textOf(errPath());
  // The first pass's lines, as a run prints them.
  EXPECT_NE(textOf(logs / "out").find("Processing FBASES.DAT\r\n\r\nUploads\r\n"), std::string::npos);
}

TEST_F(StampwelWatch, AReplacedFilesDirectoryIsWatchedAgainByItsPath) {
  start();
  fs::rename(drive / "UP", drive / "UP.old");
  fs::create_directory(drive / "UP");
  makeFile(drive / "UP" / "readme.txt", kNew);
  EXPECT_TRUE(eventually([&] { return stored("UPLOADS.DIR", 0, kNew); })) << textOf(errPath());
  // A change in the new directory is seen as any other.
  makeFile(drive / "UP" / "GAME.ZIP", kNew + 2);
  EXPECT_TRUE(eventually([&] { return stored("UPLOADS.DIR", 1, kNew + 2); }));
  EXPECT_EQ(stop(), 0);
}

TEST_F(StampwelWatch, AReplacedFbasesAndAPackedListingAreReadAgain) {
  start();
  // The host adds a base and saves FBASES.DAT by rename.
  fs::create_directory(drive / "NEW");
  makeFile(drive / "NEW" / "ONE.TXT", kNew);
  writeFile(host / "NEW.DIR", makeEntry("ONE.TXT", 9));
  writeFile(host / "FBASES.NEW", concat({makeBase({"Uploads", "UPLOADS", "F:\\UP\\"}, 1),
                                         makeBase({"New", "NEW", "F:\\NEW\\"}, 4)}));
  fs::rename(host / "FBASES.NEW", host / "FBASES.DAT");
  EXPECT_TRUE(eventually([&] { return stored("NEW.DIR", 0, kNew); })) << textOf(errPath());
  // Packed: the first entry dropped, the listing written anew and renamed in.
  Bytes packed = makeEntry("game.zip", 5);
  writeFile(host / "UPLOADS.TMP", packed);
  fs::rename(host / "UPLOADS.TMP", host / "UPLOADS.DIR");
  EXPECT_TRUE(eventually([&] { return stored("UPLOADS.DIR", 0, kOld); })) << textOf(errPath());
  // And the new base's files are watched.
  setModified(drive / "NEW" / "ONE.TXT", kNew + 4);
  EXPECT_TRUE(eventually([&] { return stored("NEW.DIR", 0, kNew + 4); }));
  EXPECT_EQ(stop(SIGINT), 0);
}

// Stopped, the watcher cannot read its queue: more distinct events than it
// holds overflow it, and what changed meanwhile comes through a rescan.
TEST_F(StampwelWatch, AnOverflowedQueueEndsInARescanThatMissesNothing) {
  int queued = 16384;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queued;
  start();
  ::kill(pid_, SIGSTOP);
  for (int i = 0; i < queued + 100; ++i) std::ofstream(drive / "UP" / ("F" + std::to_string(i)));
  setModified(drive / "UP" / "README.TXT", kNew);
  setModified(drive / "UP" / "GAME.ZIP", kNew + 2);
  ::kill(pid_, SIGCONT);
  EXPECT_TRUE(eventually([&] { return stored("UPLOADS.DIR", 0, kNew) && stored("UPLOADS.DIR", 1, kNew + 2); }))
      << textOf(errPath());
  EXPECT_NE(textOf(errPath()).find("changes may have been missed"), std::string::npos)
      << textOf(errPath());
  EXPECT_EQ(stop(), 0);
}

TEST_F(StampwelWatch, OtherRunsWorkBesideItAndItWaitsForTheirLock) {
  start();
  // A second watch is refused, a one-shot run works.
  CommandResult second = runCommand({stampwelPath(), "--watch"}, host.path(),
                                    {{"DOS_DRIVE_F", drive.path().string()}, {"TZ", kTestZone}});
  EXPECT_EQ(second.status, 32) << second.err;
  CommandResult once = runCommand({stampwelPath()}, host.path(),
                                  {{"DOS_DRIVE_F", drive.path().string()}, {"TZ", kTestZone}});
  EXPECT_EQ(once.status, 0) << once.err;
  // While another process holds the host, a change waits and is stored after.
  int lock = ::open((host / ".hosttools.lock").c_str(), O_RDWR);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  setModified(drive / "UP" / "README.TXT", kNew);
  EXPECT_TRUE(eventually([&] { return textOf(errPath()).find("waiting") != std::string::npos; }));
  EXPECT_TRUE(stored("UPLOADS.DIR", 0, kOld));
  ::close(lock);
  EXPECT_TRUE(eventually([&] { return stored("UPLOADS.DIR", 0, kNew); }));
  EXPECT_EQ(stop(), 0);
}

// A lock file that cannot be opened (here a directory of its name): the
// watch says so once and stores nothing until it opens, then stores.
TEST_F(StampwelWatch, ItNeverStoresWithoutTheHostsLock) {
  fs::create_directory(host / ".hosttools.lock");
  pid_ = launch({"--poll-interval", "1"});
  EXPECT_TRUE(eventually([&] {
    return textOf(errPath()).find("storing nothing until it opens") != std::string::npos;
  })) << textOf(errPath());
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // a retry or more
  EXPECT_FALSE(stored("UPLOADS.DIR", 0, kOld));
  fs::remove(host / ".hosttools.lock");
  EXPECT_TRUE(eventually([&] { return stored("UPLOADS.DIR", 0, kOld) && stored("UPLOADS.DIR", 1, kOld); }))
      << textOf(errPath());
  EXPECT_EQ(stop(), 0);
  std::string notes = textOf(errPath());
  EXPECT_EQ(notes.find("storing nothing"), notes.rfind("storing nothing")) << notes;
  EXPECT_NE(notes.find("the host's lock file opens again"), std::string::npos) << notes;
}

// Another user's link put in a listing's place (as root, in a host that
// user may write): that base's pass fails, named, and the watch goes on;
// the link's target is never written.
TEST_F(StampwelWatch, AListingSwappedForAnotherUsersLinkIsNotWrittenThrough) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make another user's link";
  start();
  TempDir elsewhere;
  Bytes secret = concat({makeEntry("README.TXT", 20), makeEntry("game.zip", 21)});
  writeFile(elsewhere / "SECRET", secret);
  fs::path link = host / "LINK";
  ASSERT_EQ(::symlink((elsewhere / "SECRET").c_str(), link.c_str()), 0);
  ASSERT_EQ(::lchown(link.c_str(), 65534, 65534), 0);
  fs::rename(link, host / "UPLOADS.DIR");
  setModified(drive / "UP" / "README.TXT", kNew);
  EXPECT_TRUE(eventually([&] {
    return textOf(errPath()).find("A symbolic link owned by another user; not followed; trying "
                                  "again when it changes") != std::string::npos;
  })) << textOf(errPath());
  EXPECT_EQ(readFile(elsewhere / "SECRET"), secret);
  EXPECT_EQ(stop(), 0);
}

// FBASES.DAT read again when it is a FIFO: the reload does not wait on it,
// and SIGTERM ends the watch as ever.
TEST_F(StampwelWatch, AFifoInPlaceOfFbasesIsNotWaitedOn) {
  start();
  fs::remove(host / "FBASES.DAT");
  ASSERT_EQ(::mkfifo((host / "FBASES.DAT").c_str(), 0666), 0);
  ::kill(pid_, SIGHUP);
  EXPECT_TRUE(eventually([&] { return textOf(errPath()).find("asked to reload") != std::string::npos; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(stop(), 0) << textOf(errPath());
}

// The lock file removed, against the rule, while a run holds it: the watch
// would make a new one and store beside that run. It keeps the file it
// held open between passes, and waits while the removed file is still held.
TEST_F(StampwelWatch, ALockFileRemovedWhileARunHoldsItIsNotTakenAnew) {
  start();
  int lock = ::open((host / ".hosttools.lock").c_str(), O_RDWR);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  fs::remove(host / ".hosttools.lock");
  setModified(drive / "UP" / "README.TXT", kNew);
  EXPECT_TRUE(eventually([&] { return textOf(errPath()).find("waiting for it to end") != std::string::npos; }))
      << textOf(errPath());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(stored("UPLOADS.DIR", 0, kOld));
  ::close(lock);
  EXPECT_TRUE(eventually([&] { return stored("UPLOADS.DIR", 0, kNew); })) << textOf(errPath());
  EXPECT_EQ(stop(), 0);
}

// A service's reload: FBASES.DAT read again and every base looked at, and
// the watch goes on.
TEST_F(StampwelWatch, HangUpWithoutATerminalReloadsAndGoesOn) {
  start();
  ::kill(pid_, SIGHUP);
  EXPECT_TRUE(eventually([&] { return textOf(errPath()).find("asked to reload") != std::string::npos; }));
  setModified(drive / "UP" / "GAME.ZIP", kNew);
  EXPECT_TRUE(eventually([&] { return stored("UPLOADS.DIR", 1, kNew); })) << textOf(errPath());
  EXPECT_EQ(stop(), 0);
}

// A pass cut short by SIGTERM: the watch ends with 0, the listing whole.
TEST_F(StampwelWatch, SigtermDuringAPassEndsItWithZero) {
  std::vector<Bytes> entries;
  for (int i = 0; i < 40000; ++i) entries.push_back(makeEntry(i % 2 ? "README.TXT" : "game.zip", i));
  writeFile(host / "UPLOADS.DIR", concat(entries));
  pid_ = launch({});
  ASSERT_TRUE(eventually([&] { return stored("UPLOADS.DIR", 39999, kOld); }));
  // A full pass again, which stores nothing; SIGTERM comes while it reads.
  ::kill(pid_, SIGHUP);
  ASSERT_TRUE(eventually([&] { return textOf(errPath()).find("asked to reload") != std::string::npos; }));
  EXPECT_EQ(stop(), 0) << textOf(errPath());
  EXPECT_EQ(readFile(host / "UPLOADS.DIR").size(), 40000 * kEntrySize);
}

// SIGINT and SIGTERM sent from outside ask the watch to end: 0, with a
// terminal or without. Ctrl-C typed on the terminal it runs on, and the
// terminal's hang-up, end it as they end a run: 255.
TEST_F(StampwelWatch, SignalsFromOutsideEndItWithZeroTheTerminalsOwnAsARun) {
  start();
  EXPECT_EQ(stop(SIGINT), 0) << textOf(errPath());

  struct Row {
    const char* what;
    std::function<void(PtySession&)> end;
    int status;
  };
  for (const Row& row : {
           Row{"Ctrl-C typed", [](PtySession& s) { s.type("\x03"); }, 255},
           Row{"SIGHUP on its terminal", [](PtySession& s) { s.sendSignal(SIGHUP); }, 255},
           Row{"SIGINT from another process", [](PtySession& s) { s.sendSignal(SIGINT); }, 0},
           Row{"SIGTERM from another process", [](PtySession& s) { s.sendSignal(SIGTERM); }, 0},
       }) {
    writeFile(host / "UPLOADS.DIR", concat({makeEntry("README.TXT", 2), makeEntry("game.zip", 3)}));
    PtySession session({stampwelPath(), "--watch"}, host.path(),
                       {{"DOS_DRIVE_F", drive.path().string()}, {"TZ", kTestZone}});
    ASSERT_TRUE(session.waitFor("Uploads")) << row.what << session.screen();
    ASSERT_TRUE(eventually([&] { return stored("UPLOADS.DIR", 1, kOld); })) << row.what;
    ASSERT_TRUE(session.waitFor("watching 1 base")) << row.what << session.screen();
    row.end(session);
    EXPECT_EQ(session.finish(), row.status) << row.what << session.screen();
    EXPECT_TRUE(session.terminalRestored()) << row.what;
  }
}

// What a service manager hears, on a socket of the test's: more time asked
// for during the first pass, READY with a status once it is done, a status
// after each store, the watchdog's messages when it asks for them, and
// STOPPING at the end.
TEST_F(StampwelWatch, TellsTheServiceManagerHowItIsDoing) {
  std::string name = (logs / "notify").string();
  int manager = ::socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
  ASSERT_EQ(::bind(manager, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  std::string heard;
  auto hear = [&](const std::string& text) {
    return eventually([&] {
      char buffer[512];
      ssize_t got;
      while ((got = ::recv(manager, buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
        heard.append(buffer, static_cast<std::size_t>(got)).append("|");
      return heard.find(text) != std::string::npos;
    });
  };
  start({}, {{"NOTIFY_SOCKET", name}, {"WATCHDOG_USEC", "200000"}});
  EXPECT_TRUE(hear("READY=1\nSTATUS=watching 1 base in 2 directories; last stored ")) << heard;
  EXPECT_LT(heard.find("EXTEND_TIMEOUT_USEC="), heard.find("READY=1")) << heard;
  heard.clear();
  setModified(drive / "UP" / "README.TXT", kNew);
  EXPECT_TRUE(hear("STATUS=watching 1 base")) << heard;
  EXPECT_TRUE(hear("WATCHDOG=1")) << heard;
  EXPECT_EQ(stop(), 0);
  EXPECT_TRUE(hear("STOPPING=1")) << heard;
  ::close(manager);
}

}  // namespace
}  // namespace testing_support
