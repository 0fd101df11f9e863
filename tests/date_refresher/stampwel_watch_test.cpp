// stampwel --watch as a process on real directories with the system's own
// notifications: each scenario changes files the way a host or a user does
// and waits, with a generous overall limit, until the listing holds what a
// full pass would store. POSIX signals and processes, so not on Windows.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>

#include "emulator.h"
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
  pid_t start(std::vector<std::string> options = {}, const EnvList& env = {},
              const std::function<bool()>& setUp = {}) {
    pid_t pid = launch(std::move(options), env, setUp);
    EXPECT_TRUE(eventually([&] { return stored("UPLOADS.DIR", 0, kOld) && stored("UPLOADS.DIR", 1, kOld); }))
        << textOf(errPath());
    pid_ = pid;
    return pid;
  }
  // `setUp`, where given, runs in the child before the watch is started
  // there (a namespace of its own); the child ends with 125 when it fails.
  pid_t launch(std::vector<std::string> options, EnvList env = {},
               const std::function<bool()>& setUp = {}) {
    options.insert(options.begin(), {stampwelPath(), "--watch"});
    std::string out = (logs / "out").string(), err = errPath().string();
    pid_t pid = ::fork();
    if (pid == 0) {
      ::setsid();
      if (setUp && !setUp()) _exit(125);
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
  // The lines of the standard error since `from` (a size it had) that say
  // a base or a directory is looked at again.
  std::size_t rescansSince(std::size_t from) const {
    std::string err = textOf(errPath()).substr(from);
    std::size_t count = 0;
    for (std::size_t at = err.find("looking at "); at != std::string::npos;
         at = err.find("looking at ", at + 1))
      ++count;
    return count;
  }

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
  EXPECT_NE(textOf(errPath()).find("stampwel: base New added\n"), std::string::npos) << textOf(errPath());
  // Packed: the first entry dropped, the listing written anew and renamed in.
  Bytes packed = makeEntry("game.zip", 5);
  writeFile(host / "UPLOADS.TMP", packed);
  fs::rename(host / "UPLOADS.TMP", host / "UPLOADS.DIR");
  EXPECT_TRUE(eventually([&] { return stored("UPLOADS.DIR", 0, kOld); })) << textOf(errPath());
  // And the new base's files are watched.
  setModified(drive / "NEW" / "ONE.TXT", kNew + 4);
  EXPECT_TRUE(eventually([&] { return stored("NEW.DIR", 0, kNew + 4); }));
  // Uploads changed (its files path), New removed.
  writeFile(host / "FBASES.NEW", makeBase({"Uploads", "UPLOADS", "F:\\NEW\\"}, 1));
  fs::rename(host / "FBASES.NEW", host / "FBASES.DAT");
  EXPECT_TRUE(eventually([&] {
    std::string err = textOf(errPath());
    return err.find("stampwel: base Uploads changed\n") != std::string::npos &&
           err.find("stampwel: base New removed\n") != std::string::npos;
  })) << textOf(errPath());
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
  // Under qemu-user the system names the emulator, not the program it runs.
  std::string process = " \\(process " + std::to_string(pid_) + "\\)";
  std::string holder =
      underEmulator()
          ? "the host's lock file .*/\\.hosttools\\.watch\\.lock is held by qemu-[a-z0-9]+" +
                process
          : "another stampwel --watch" + process + " is watching this host";
  EXPECT_TRUE(
      std::regex_search(second.err, std::regex("stampwel: " + holder + "; nothing was done\n")))
      << second.err;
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
  EXPECT_TRUE(eventually([&] {
    return stored("UPLOADS.DIR", 0, kOld) && stored("UPLOADS.DIR", 1, kOld);
  })) << textOf(errPath());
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
    return textOf(errPath()).find(
               "A symbolic link owned by another user; not followed; trying "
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
  EXPECT_TRUE(
      eventually([&] { return textOf(errPath()).find("asked to reload") != std::string::npos; }));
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
  EXPECT_TRUE(eventually([&] {
    return textOf(errPath()).find("waiting for it to end") != std::string::npos;
  })) << textOf(errPath());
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

// A dry run tells what it would store for a change after the first pass,
// and stores nothing.
TEST_F(StampwelWatch, ADryRunTellsWhatItWouldStoreForAChange) {
  Bytes before = readFile(host / "UPLOADS.DIR");
  pid_ = launch({"--dry-run", "--verbose"});
  ASSERT_TRUE(eventually([&] { return textOf(errPath()).find("watching ") != std::string::npos; }));
  setModified(drive / "UP" / "README.TXT", kNew);
  EXPECT_TRUE(eventually([&] {
    return textOf(errPath()).find("stampwel: Uploads: README.TXT ") != std::string::npos;
  })) << textOf(errPath());
  EXPECT_NE(textOf(errPath()).find(" (dry run: not stored)"), std::string::npos) << textOf(errPath());
  EXPECT_EQ(stop(), 0);
  EXPECT_EQ(readFile(host / "UPLOADS.DIR"), before);
}

// The new user's case: the directory holding the files directories moved
// aside and a copy put in its place, then a file added in the copy; then
// moved out of the way altogether, which a pass notes as a run would.
TEST_F(StampwelWatch, ADirectoryOnTheWayMovedAsideAndCopiedBackIsFollowed) {
  fs::create_directories(drive / "FILES" / "NEW");
  makeFile(drive / "FILES" / "NEW" / "NOTES.TXT", kOld);
  writeBases({makeBase({"Uploads", "UPLOADS", "F:\\UP\\"}, 1),
              makeBase({"New", "NEW", "F:\\FILES\\NEW\\"}, 2)});
  writeFile(host / "NEW.DIR", makeEntry("NOTES.TXT", 4));
  start();
  ASSERT_TRUE(eventually([&] { return stored("NEW.DIR", 0, kOld); }));
  fs::rename(drive / "FILES", drive / "FILES.old");
  ASSERT_EQ(std::system(("cp -a '" + (drive / "FILES.old").string() + "' '" +
                         (drive / "FILES").string() + "'").c_str()), 0);
  setModified(drive / "FILES" / "NEW" / "NOTES.TXT", kNew);
  EXPECT_TRUE(eventually([&] { return stored("NEW.DIR", 0, kNew); })) << textOf(errPath());
  fs::rename(drive / "FILES", host / "FILES.gone");
  EXPECT_TRUE(eventually([&] {
    return textOf(errPath()).find("New: files directory F:\\FILES\\NEW\\ is not there") !=
           std::string::npos;
  })) << textOf(errPath());
  EXPECT_NE(textOf(errPath()).find("a directory on the way to it was renamed"), std::string::npos);
  EXPECT_EQ(stop(), 0);
}

// A symbolic link on the way to the files directory re-pointed (ln -sfn):
// the directory it leads to now is passed over and watched.
TEST_F(StampwelWatch, ALinkOnTheWayRePointedIsFollowed) {
  for (const char* side : {"A", "B"}) {
    fs::create_directories(drive / side / "UP");
    makeFile(drive / side / "UP" / "README.TXT", std::string(side) == "A" ? kOld : kNew);
  }
  fs::create_directory_symlink("A", drive / "LINK");
  writeBases({makeBase({"Uploads", "UPLOADS", "F:\\LINK\\UP\\"}, 1)});
  writeFile(host / "UPLOADS.DIR", makeEntry("README.TXT", 2));
  pid_ = launch({});
  ASSERT_TRUE(eventually([&] { return stored("UPLOADS.DIR", 0, kOld); }));
  fs::create_directory_symlink("B", drive / "LINK.new");
  fs::rename(drive / "LINK.new", drive / "LINK");
  EXPECT_TRUE(eventually([&] { return stored("UPLOADS.DIR", 0, kNew); })) << textOf(errPath());
  setModified(drive / "B" / "UP" / "README.TXT", kNew + 60);
  EXPECT_TRUE(eventually([&] { return stored("UPLOADS.DIR", 0, kNew + 60); })) << textOf(errPath());
  EXPECT_EQ(stop(), 0);
}

// A files directory stored as F:\files\games\ that is not there, then made
// as FILES/GAMES: a run finds it by folding, and so does the watch.
TEST_F(StampwelWatch, AFilesDirectoryMadeInAnotherCaseThanStoredIsFound) {
  writeBases({makeBase({"Uploads", "UPLOADS", "F:\\UP\\"}, 1),
              makeBase({"Games", "GAMES", "F:\\files\\games\\"}, 2)});
  writeFile(host / "GAMES.DIR", makeEntry("DOOM.ZIP", 4));
  start();
  fs::create_directories(drive / "FILES" / "GAMES");
  makeFile(drive / "FILES" / "GAMES" / "DOOM.ZIP", kNew);
  EXPECT_TRUE(eventually([&] { return stored("GAMES.DIR", 0, kNew); })) << textOf(errPath());
  setModified(drive / "FILES" / "GAMES" / "DOOM.ZIP", kNew + 2);
  EXPECT_TRUE(eventually([&] { return stored("GAMES.DIR", 0, kNew + 2); })) << textOf(errPath());
  EXPECT_EQ(stop(), 0);
}

// Entries naming symbolic links, one to a file beside it and one to a file
// in a directory no base has: the file a link leads to changed is the
// link's entry changed.
TEST_F(StampwelWatch, AChangeOfTheFileALinkLeadsToReachesTheLinksEntry) {
  fs::create_directory(drive / "ELSEWHERE");
  makeFile(drive / "UP" / "TARGET.TXT", kOld);
  makeFile(drive / "ELSEWHERE" / "T.TXT", kOld);
  fs::create_symlink("TARGET.TXT", drive / "UP" / "LINK.TXT");
  fs::create_symlink("../ELSEWHERE/T.TXT", drive / "UP" / "OUT.TXT");
  writeFile(host / "UPLOADS.DIR", concat({makeEntry("LINK.TXT", 2), makeEntry("OUT.TXT", 3)}));
  start();
  setModified(drive / "UP" / "TARGET.TXT", kNew);
  EXPECT_TRUE(eventually([&] { return stored("UPLOADS.DIR", 0, kNew); })) << textOf(errPath());
  setModified(drive / "ELSEWHERE" / "T.TXT", kNew + 2);
  EXPECT_TRUE(eventually([&] { return stored("UPLOADS.DIR", 1, kNew + 2); })) << textOf(errPath());
  // Re-pointed, the link leads elsewhere: that file's changes count now.
  makeFile(drive / "ELSEWHERE" / "U.TXT", kNew + 4);
  fs::create_symlink("../ELSEWHERE/U.TXT", drive / "UP" / "OUT.NEW");
  fs::rename(drive / "UP" / "OUT.NEW", drive / "UP" / "OUT.TXT");
  EXPECT_TRUE(eventually([&] { return stored("UPLOADS.DIR", 1, kNew + 4); })) << textOf(errPath());
  setModified(drive / "ELSEWHERE" / "U.TXT", kNew + 6);
  EXPECT_TRUE(eventually([&] { return stored("UPLOADS.DIR", 1, kNew + 6); })) << textOf(errPath());
  EXPECT_EQ(stop(), 0);
}

// In a child process: joins the namespace of the watch (`type`, as
// setns(2) takes it; `name` under /proc/PID/ns) and does `act` there. A
// mount namespace is joined only by a process whose file-system
// attributes are its own (not so where a sanitizer runs a thread in it).
bool inNamespaceOf(pid_t pid, int type, const char* name, const std::function<bool()>& act) {
  pid_t child = ::fork();
  if (child == 0) {
    int ns = ::open(("/proc/" + std::to_string(pid) + "/ns/" + name).c_str(), O_RDONLY);
    if (type == CLONE_NEWNS) ::unshare(CLONE_FS);
    _exit(ns >= 0 && ::setns(ns, type) == 0 && act() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool privateMounts() {
  return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// A file system mounted over the watched files directory (here a bind
// mount of another directory, in a mount namespace of the watch's own so
// that nothing leaks to the machine), and unmounted again.
TEST_F(StampwelWatch, AFileSystemMountedOverAWatchedDirectoryIsSeen) {
  pid_t probe = ::fork();
  if (probe == 0) _exit(privateMounts() ? 0 : 1);
  int probed = 0;
  ::waitpid(probe, &probed, 0);
  if (!WIFEXITED(probed) || WEXITSTATUS(probed) != 0)
    GTEST_SKIP() << "no mount namespace of its own here (needs root and unshare(CLONE_NEWNS))";
  fs::create_directory(drive / "OTHER");
  makeFile(drive / "OTHER" / "README.TXT", kNew);
  makeFile(drive / "OTHER" / "GAME.ZIP", kNew);
  pid_t pid = start({}, {}, privateMounts);
  std::string up = (drive / "UP").string(), other = (drive / "OTHER").string();
  ASSERT_TRUE(inNamespaceOf(pid, CLONE_NEWNS, "mnt", [&] {
    return ::mount(other.c_str(), up.c_str(), nullptr, MS_BIND, nullptr) == 0;
  }));
  EXPECT_TRUE(eventually([&] { return stored("UPLOADS.DIR", 0, kNew) && stored("UPLOADS.DIR", 1, kNew); }))
      << textOf(errPath());
  setModified(drive / "OTHER" / "README.TXT", kNew + 2);
  EXPECT_TRUE(eventually([&] { return stored("UPLOADS.DIR", 0, kNew + 2); })) << textOf(errPath());
  ASSERT_TRUE(inNamespaceOf(pid, CLONE_NEWNS, "mnt", [&] { return ::umount(up.c_str()) == 0; }));
  EXPECT_TRUE(eventually([&] { return stored("UPLOADS.DIR", 0, kOld) && stored("UPLOADS.DIR", 1, kOld); }))
      << textOf(errPath());
  EXPECT_NE(textOf(errPath()).find("a file system was mounted or unmounted"), std::string::npos)
      << textOf(errPath());
  EXPECT_EQ(stop(), 0);
}

// A user namespace of the watch's own whose inotify limits are set low:
// the machine's limits (fs.inotify.*) stay as they are.
std::function<bool()> ownLimits(const char* limit, int value) {
  return [limit, value] {
    if (::unshare(CLONE_NEWUSER) != 0) return false;
    for (auto [file, text] : {std::pair{"/proc/self/setgroups", "deny"},
                              std::pair{"/proc/self/uid_map", "0 0 1"},
                              std::pair{"/proc/self/gid_map", "0 0 1"},
                              std::pair{limit, ""}}) {
      std::ofstream out(file);
      out << (*text ? std::string(text) : std::to_string(value));
      out.close();
      if (!out) return false;
    }
    return true;
  };
}

bool ownLimitsPossible() {
  pid_t probe = ::fork();
  if (probe == 0) _exit(ownLimits("/proc/sys/user/max_inotify_watches", 5)() ? 0 : 1);
  int status = 0;
  ::waitpid(probe, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Fewer watches, or no inotify instance at all, than the watch needs: the
// limit is named once with its value, the directories left are compared
// at the poll interval, changes there still reach the listing, and once
// the limit is raised every directory is watched again, which is said.
TEST_F(StampwelWatch, AnInotifyLimitReachedIsNamedOnceAndWorkedAround) {
  if (!ownLimitsPossible()) GTEST_SKIP() << "no user namespace of its own here (unshare(CLONE_NEWUSER))";
  struct Row {
    const char* limit;
    int value;
    const char* named;
  };
  for (const Row& row : {Row{"/proc/sys/user/max_inotify_watches", 3, "user.max_inotify_watches is 3; "},
                         Row{"/proc/sys/user/max_inotify_instances", 0,
                             "no inotify instance is left for this user: "
                             "user.max_inotify_instances is 0; "}}) {
    fs::remove(errPath());
    writeFile(host / "UPLOADS.DIR", concat({makeEntry("README.TXT", 2), makeEntry("game.zip", 3)}));
    setModified(drive / "UP" / "README.TXT", kOld);
    setModified(drive / "UP" / "GAME.ZIP", kOld);
    pid_t pid = start({"--poll-interval", "1"}, {}, ownLimits(row.limit, row.value));
    setModified(drive / "UP" / "README.TXT", kNew);
    EXPECT_TRUE(eventually([&] { return stored("UPLOADS.DIR", 0, kNew); })) << textOf(errPath());
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // two intervals or more
    std::string err = textOf(errPath());
    EXPECT_NE(err.find(row.named), std::string::npos) << err;
    EXPECT_EQ(err.find(row.named), err.rfind(row.named)) << err;
    std::string limit = row.limit;
    ASSERT_TRUE(inNamespaceOf(pid, CLONE_NEWUSER, "user", [&] {
      std::ofstream(limit) << 1000;
      return true;
    }));
    EXPECT_TRUE(eventually([&] {
      return textOf(errPath()).find("every directory is watched again") != std::string::npos;
    })) << textOf(errPath());
    setModified(drive / "UP" / "GAME.ZIP", kNew + 2);
    EXPECT_TRUE(eventually([&] { return stored("UPLOADS.DIR", 1, kNew + 2); })) << textOf(errPath());
    EXPECT_EQ(stop(), 0);
  }
}

// More directories than the kernel's queue holds events (16,384): the
// first pass, and the pass over every base that SIGHUP asks for, make no
// rescan by themselves, and a change after them reaches its listing. A
// suite of its own: a test of scale, too slow for its limits where a
// sanitizer of threads slows every call, and left to the native run under
// an emulator.
class StampwelWatchLargeHost : public StampwelWatch {};

TEST_F(StampwelWatchLargeHost, AHostOfMoreDirectoriesThanTheQueueHoldsSettles) {
#ifdef __SANITIZE_THREAD__
  GTEST_SKIP() << "a test of scale: under ThreadSanitizer every call is too slow for its limits";
#endif
  // The queue is the host kernel's and the watch's code the same as in the
  // native run, which covers it; emulated, its 16,584 bases take 90 s.
  if (underEmulator()) GTEST_SKIP() << "a test of the host kernel's queue at scale: run natively";
  int queued = 16384;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queued;
  const int bases = queued + 200;
  std::vector<Bytes> records;
  for (int b = 0; b < bases; ++b) {
    std::string name = "B" + std::to_string(b);
    fs::create_directory(drive / name);
    makeFile(drive / name / "F.TXT", kOld);
    records.push_back(makeBase({name, name, "F:\\" + name + "\\"}, static_cast<std::uint32_t>(b)));
    writeFile(host / (name + ".DIR"), makeEntry("F.TXT", static_cast<std::uint32_t>(b)));
  }
  writeBases(records);
  std::string last = "B" + std::to_string(bases - 1) + ".DIR";
  pid_ = launch({});
  ASSERT_TRUE(eventually([&] { return stored(last, 0, kOld); })) << textOf(errPath());
  ASSERT_TRUE(eventually([&] { return textOf(errPath()).find("watching ") != std::string::npos; }));
  std::size_t settled = textOf(errPath()).size();
  std::this_thread::sleep_for(std::chrono::seconds(10));
  EXPECT_EQ(rescansSince(settled), 0u) << textOf(errPath()).substr(settled);
  setModified(drive / "B1500" / "F.TXT", kNew);
  EXPECT_TRUE(eventually([&] { return stored("B1500.DIR", 0, kNew); })) << textOf(errPath());
  // SIGHUP: one pass over every base, and no rescan of its own making.
  ::kill(pid_, SIGHUP);
  ASSERT_TRUE(eventually([&] { return textOf(errPath()).find("asked to reload") != std::string::npos; }));
  std::size_t reloaded = textOf(errPath()).size();
  setModified(drive / ("B" + std::to_string(bases - 2)) / "F.TXT", kNew);
  EXPECT_TRUE(eventually([&] { return stored("B" + std::to_string(bases - 2) + ".DIR", 0, kNew); }));
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_EQ(rescansSince(reloaded), 0u) << textOf(errPath()).substr(reloaded);
  setModified(drive / "B500" / "F.TXT", kNew);
  EXPECT_TRUE(eventually([&] { return stored("B500.DIR", 0, kNew); })) << textOf(errPath());
  EXPECT_EQ(stop(), 0);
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
  // More start time asked for once in a first pass this short.
  EXPECT_EQ(heard.find("EXTEND_TIMEOUT_USEC="), heard.rfind("EXTEND_TIMEOUT_USEC=")) << heard;
  heard.clear();
  setModified(drive / "UP" / "README.TXT", kNew);
  EXPECT_TRUE(hear("STATUS=watching 1 base")) << heard;
  EXPECT_TRUE(hear("WATCHDOG=1")) << heard;
  // A status once for the one store, not again while it says the same.
  EXPECT_NE(heard.find("(3 dates since the start)"), std::string::npos) << heard;
  EXPECT_EQ(heard.find("STATUS="), heard.rfind("STATUS=")) << heard;
  EXPECT_EQ(stop(), 0);
  EXPECT_TRUE(hear("STOPPING=1")) << heard;
  ::close(manager);
}

}  // namespace
}  // namespace testing_support
