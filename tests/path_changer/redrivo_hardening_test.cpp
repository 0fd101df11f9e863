// redrivo started oddly, killed by signals, and rewriting a MYSTIC.DAT that
// is shared: by a group, by a second name, with copies left by a killed run.
#include <gtest/gtest.h>
#include <grp.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <regex>
#include <map>
#include <ostream>
#include <vector>

#include "change_paths.h"
#include "files/host_lock.h"
#include "in_process_run.h"
#include "pty_session.h"
#include "redrivo_fixture.h"
#include "redrivo_main.h"
#include "redrivo_sweep_host.h"
#include "run/run.h"
#include "run_command.h"
#include "test_file_system.h"

namespace testing_support {
namespace {

namespace fs = std::filesystem;

const std::string kNineD = "DDDDDDDDD";

Bytes withNineD(Bytes config) {
  for (std::size_t i = 0; i < 9; ++i) config[configDriveOffset(i)] = 'D';
  return config;
}

// The copies a rewrite makes beside MYSTIC.DAT, left behind.
std::vector<std::string> leftoverCopies(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().filename().string().starts_with(".MYSTIC.DAT.new-"))
      names.push_back(entry.path().filename().string());
  return names;
}

TEST(RedrivoStreams, ClosedStandardStreamsNeverReceiveTheReport) {
  // Started as `redrivo <&- >&-`: MYSTIC.DAT or LANGUAGE.DAT would take
  // descriptor 0 or 1, and the report of the partial record would land in it.
  RedrivoHost host;
  host.write(1);
  fs::resize_file(host.languagePath(), kLanguageSize + 100);
  Bytes language = readFile(host.languagePath());
  PtySession run(
      [&]() -> int {
        ::close(0);
        ::close(1);
        execProgram({redrivoPath()}, host.env());
      },
      host.dir.path());
  ASSERT_TRUE(run.waitFor("Modifying MYSTIC.DAT paths"));
  run.type(kNineD + "EE");
  EXPECT_EQ(run.finish(), 100) << run.screen();
  EXPECT_TRUE(run.terminalRestored());
  EXPECT_EQ(readFile(host.mysticPath()), withNineD(host.config));
  language[languageDriveOffset(0)] = 'E';
  language[languageDriveOffset(1)] = 'E';
  EXPECT_EQ(readFile(host.languagePath()), language);
}

class RedrivoFatalSignals : public testing::TestWithParam<int> {};

TEST_P(RedrivoFatalSignals, GiveTheTerminalBackAndEndByThatSignal) {
  RedrivoHost host;
  host.write(1);
  PtySession run({redrivoPath()}, host.dir.path(), host.env());
  ASSERT_TRUE(run.waitFor("C:\\HOST\\\r\n"));
  run.sendSignal(GetParam());
  EXPECT_EQ(run.finish(), 128 + GetParam());
  EXPECT_TRUE(run.terminalRestored());
  EXPECT_EQ(readFile(host.mysticPath()), host.config);
}

std::vector<int> fatalSignals() {
  std::vector<int> numbers = {SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE, SIGQUIT};
#ifdef SIGRTMIN  // not on macOS
  numbers.push_back(SIGRTMIN);
#endif
  return numbers;
}

INSTANTIATE_TEST_SUITE_P(Signals, RedrivoFatalSignals, testing::ValuesIn(fatalSignals()),
                         [](const testing::TestParamInfo<int>& info) {
                           return "Signal" + std::to_string(info.param);
                         });

TEST(RedrivoFatalSignals, DuringTheRewriteLeaveNoCopyBehind) {
  RedrivoHost host;
  host.write(1);
  Bytes original = readFile(host.mysticPath());
  PtySession run(
      [&] {
        TestFileSystem files;
        // The copy exists and holds the old bytes; the new record is next.
        files.beforeCall = [](Op op, int index, int) {
          if (op == Op::writeAt && index == 1) ::raise(SIGUSR1);
        };
        return runRedrivoMain(host.env(), files);
      },
      host.dir.path());
  ASSERT_TRUE(run.waitFor("Modifying MYSTIC.DAT paths"));
  run.type(kNineD);
  EXPECT_EQ(run.finish(), 128 + SIGUSR1) << run.screen();
  EXPECT_TRUE(run.terminalRestored());
  EXPECT_EQ(readFile(host.mysticPath()), original);
  EXPECT_EQ(leftoverCopies(host.dir.path()), std::vector<std::string>{});
}

TEST(RedrivoRewrite, CopiesLeftByAKilledRunAreRemovedButNotThoseOfALiveOne) {
  RedrivoHost host;
  host.write(1);
  pid_t dead = 4000000;  // above any pid in use here, checked below
  while (::kill(dead, 0) == 0 || errno != ESRCH) ++dead;
  std::string stale = ".MYSTIC.DAT.new-" + std::to_string(dead) + "-0";
  std::string live = ".MYSTIC.DAT.new-" + std::to_string(::getpid()) + "-0";
  writeFile(host.dir / stale, {1, 2, 3});
  writeFile(host.dir / live, {4, 5, 6});
  PtySession run({redrivoPath()}, host.dir.path(), host.env());
  ASSERT_TRUE(run.waitFor("Modifying MYSTIC.DAT paths"));
  run.type(kNineD + "EE");
  EXPECT_EQ(run.finish(), 0) << run.screen();
  EXPECT_TRUE(run.terminalRestored());
  EXPECT_EQ(leftoverCopies(host.dir.path()), std::vector<std::string>{live});
  EXPECT_EQ(readFile(host.mysticPath()), withNineD(host.config));
}

TEST(RedrivoRewrite, AHardLinkedMysticDatStaysLinked) {
  RedrivoHost host;
  host.write(1);
  Bytes tail = randomBytes(30, 4);
  Bytes original = concat({host.config, tail});
  writeFile(host.mysticPath(), original);
  fs::create_hard_link(host.mysticPath(), host.dir / "MYSTIC.BAK");
  struct stat before {};
  ::stat(host.mysticPath().c_str(), &before);
  PtySession run({redrivoPath()}, host.dir.path(), host.env());
  ASSERT_TRUE(run.waitFor("Modifying MYSTIC.DAT paths"));
  run.type(kNineD + "EE");
  EXPECT_EQ(run.finish(), 0) << run.screen();
  EXPECT_TRUE(run.terminalRestored());
  Bytes expected = concat({withNineD(host.config), tail});
  EXPECT_EQ(readFile(host.mysticPath()), expected);
  EXPECT_EQ(readFile(host.dir / "MYSTIC.BAK"), expected);
  struct stat after {};
  ::stat(host.mysticPath().c_str(), &after);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_nlink, 2u);
  EXPECT_EQ(leftoverCopies(host.dir.path()), std::vector<std::string>{});
}

struct GroupCase {
  const char* name;
  mode_t directoryMode;  // of the directory that holds MYSTIC.DAT
};
std::ostream& operator<<(std::ostream& os, const GroupCase& c) { return os << c.name; }

class RedrivoSharedByAGroup : public testing::TestWithParam<GroupCase> {};

TEST_P(RedrivoSharedByAGroup, AMemberWhoIsNotTheOwnerEditsInPlace) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make the owner and the member";
  constexpr uid_t kOwner = 4000, kMember = 4003;
  constexpr gid_t kGroup = 4001, kMemberOwnGroup = 4002;
  RedrivoHost host;
  host.write(1);
  Bytes tail = randomBytes(20, 8);
  writeFile(host.mysticPath(), concat({host.config, tail}));
  for (const fs::path& file : {host.mysticPath(), host.languagePath()}) {
    ASSERT_EQ(::chown(file.c_str(), kOwner, kGroup), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0664), 0);
  }
  for (const fs::path& dir : {host.dir.path(), host.dir / "HOST", host.dir / "HOST" / "DATA"})
    ::chmod(dir.c_str(), 0755);
  ::chmod(host.dir.path().c_str(), GetParam().directoryMode);
  struct stat before {};
  ::stat(host.mysticPath().c_str(), &before);

  CommandResult result = runInChild(
      [&] {
        for (const auto& [name, value] : host.env()) ::setenv(name.c_str(), value.c_str(), 1);
        gid_t groups[] = {kGroup};
        if (::setgroups(1, groups) != 0 || ::setgid(kMemberOwnGroup) != 0 || ::setuid(kMember) != 0)
          return 120;
        std::deque<int> keys;
        for (char key : kNineD + "EE") keys.push_back(key);
        ScriptedConsole console(keys);
        support::bindConsole(console);
        redrivo::changePaths(console, support::systemFileSystem());
      },
      host.dir.path());
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(readFile(host.mysticPath()), concat({withNineD(host.config), tail}));
  struct stat after {};
  ::stat(host.mysticPath().c_str(), &after);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_uid, kOwner);
  EXPECT_EQ(after.st_gid, kGroup);
  EXPECT_EQ(after.st_mode & 07777, 0664u);
  EXPECT_EQ(leftoverCopies(host.dir.path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Groups, RedrivoSharedByAGroup,
    testing::Values(GroupCase{"DirectoryWritable", 0777},  // a copy could not keep the owner
                    GroupCase{"DirectoryNotWritable", 0755}),  // no copy can be made there
    [](const testing::TestParamInfo<GroupCase>& info) { return info.param.name; });

#if defined(__linux__)
// Runs a shell command that sets attributes; false where this file system
// keeps none.
bool setWith(const std::string& command, const fs::path& dir) {
  CommandResult result = runCommand({"/bin/sh", "-c", command}, dir);
  if (result.status == 127) ADD_FAILURE() << result.err;  // setfacl or setfattr missing
  return result.status == 0;
}

// Whether user nobody (65534) may open the file for reading.
bool nobodyCanRead(const fs::path& file) {
  CommandResult result = runInChild(
      [&] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
          return 120;
        int fd = ::open(file.c_str(), O_RDONLY);
        return fd >= 0 ? 0 : errno == EACCES ? 1 : 121;
      },
      file.parent_path());
  EXPECT_TRUE(result.status == 0 || result.status == 1) << result.status;
  return result.status == 0;
}

struct MetadataCase {
  const char* name;
  std::vector<std::string> setUp;  // shell commands run in the host directory
};
std::ostream& operator<<(std::ostream& os, const MetadataCase& c) { return os << c.name; }

class RedrivoCopyMetadata : public testing::TestWithParam<MetadataCase> {};

// The copy is made in MYSTIC.DAT's directory and takes that directory's
// default access list; only the file's own may reach MYSTIC.DAT's place.
TEST_P(RedrivoCopyMetadata, TheFileEndsWithExactlyItsOwnAttributesAndAccessList) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to name other users in an access list";
  RedrivoHost host;
  host.write(1);
  ::chmod(host.dir.path().c_str(), 0755);
  ::chmod(host.mysticPath().c_str(), 0640);
  for (const std::string& command : GetParam().setUp) {
    std::string tool = command.substr(0, command.find(' '));
    if (runCommand({"/bin/sh", "-c", "command -v " + tool}, host.dir.path()).status != 0)
      GTEST_SKIP() << tool << " is not installed (Debian: apt-get install acl attr)";
  }
  for (const std::string& command : GetParam().setUp)
    if (!setWith(command, host.dir.path()))
      GTEST_SKIP() << "this file system keeps no access lists or user attributes";
  std::map<std::string, std::string> before = extendedAttributesOf(host.mysticPath());
  bool readableBefore = nobodyCanRead(host.mysticPath());
  struct stat st {};
  ::stat(host.mysticPath().c_str(), &st);

  PtySession run({redrivoPath()}, host.dir.path(), host.env());
  ASSERT_TRUE(run.waitFor("Modifying MYSTIC.DAT paths"));
  run.type(kNineD + "EE");
  EXPECT_EQ(run.finish(), 0) << run.screen();
  EXPECT_EQ(readFile(host.mysticPath()), withNineD(host.config));
  EXPECT_EQ(extendedAttributesOf(host.mysticPath()), before);
  EXPECT_EQ(nobodyCanRead(host.mysticPath()), readableBefore);
  struct stat after {};
  ::stat(host.mysticPath().c_str(), &after);
  EXPECT_EQ(after.st_mode & 07777, st.st_mode & 07777);
  EXPECT_NE(after.st_ino, st.st_ino);  // root can match it all: the copy took the place
  EXPECT_EQ(leftoverCopies(host.dir.path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Attributes, RedrivoCopyMetadata,
    testing::Values(
        MetadataCase{"DirectoryDefaultAccessList", {"setfacl -d -m u:nobody:rw ."}},
        MetadataCase{"OwnAndDefaultAccessLists",
                     {"setfacl -m u:daemon:r MYSTIC.DAT", "setfacl -d -m u:nobody:rw,g:daemon:rw ."}},
        MetadataCase{"UserAttribute", {"setfattr -n user.origin -v host MYSTIC.DAT"}},
        MetadataCase{"UserAttributeAndDefaultAccessList",
                     {"setfattr -n user.origin -v host MYSTIC.DAT", "setfacl -d -m u:nobody:r ."}}),
    [](const testing::TestParamInfo<MetadataCase>& info) { return info.param.name; });

// Whether user nobody may open the file with `flags`, in a child of this
// process (which may be a run held inside a file-system call).
bool nobodyCanOpen(const fs::path& file, int flags) {
  pid_t child = ::fork();
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(120);
    ::_exit(::open(file.c_str(), flags) >= 0 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class RedrivoCopyNeverMoreOpen : public testing::TestWithParam<MetadataCase> {};

// Access is checked when a file is opened: a copy open to another user for
// one moment would give that user a descriptor of what becomes MYSTIC.DAT.
TEST_P(RedrivoCopyNeverMoreOpen, AnotherUserCannotOpenTheCopyAtAnyStepOfTheReplacement) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to open as another user";
  RedrivoHost host;
  host.write(1);
  ::chmod(host.dir.path().c_str(), 0755);
  ::chmod(host.mysticPath().c_str(), 0600);
  for (const std::string& command : GetParam().setUp)
    if (!setWith(command, host.dir.path()))
      GTEST_SKIP() << "this file system keeps no access lists";
  struct stat before {};
  ::stat(host.mysticPath().c_str(), &before);

  CommandResult result = runInChild(
      [&]() -> int {
        ::umask(022);
        for (const auto& [name, value] : host.env()) ::setenv(name.c_str(), value.c_str(), 1);
        TestFileSystem files;
        int tried = 0;
        bool opened = false;
        // Held before each call, from the one after the copy is made to the rename.
        files.beforeCall = [&](Op op, int, int) {
          for (const std::string& copy : leftoverCopies(host.dir.path()))
            for (int flags : {O_RDONLY, O_WRONLY}) {
              ++tried;
              if (!nobodyCanOpen(host.dir / copy, flags)) continue;
              opened = true;
              std::fprintf(stderr, "nobody opened %s (%s) before %s\n", copy.c_str(),
                           flags == O_RDONLY ? "read" : "write", opName(op));
            }
        };
        std::deque<int> keys;
        for (char key : kNineD + "EE") keys.push_back(key);
        ScriptedConsole console(keys);
        support::bindConsole(console);
        support::setRunEnding({[](std::string_view) {},
                               [&](int status) {
                                 std::fprintf(stderr, "%d tries\n", tried);
                                 ::_exit(status != 0 ? status : opened ? 121 : tried < 8 ? 122 : 0);
                               }});
        redrivo::changePaths(console, files);
      },
      host.dir.path());
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(readFile(host.mysticPath()), withNineD(host.config));
  struct stat after {};
  ::stat(host.mysticPath().c_str(), &after);
  EXPECT_NE(after.st_ino, before.st_ino);  // the copy took the place
  EXPECT_EQ(after.st_mode & 07777, 0600u);
  EXPECT_FALSE(nobodyCanOpen(host.mysticPath(), O_RDONLY));
}

INSTANTIATE_TEST_SUITE_P(
    Directories, RedrivoCopyNeverMoreOpen,
    testing::Values(MetadataCase{"Umask022", {}},
                    MetadataCase{"DefaultAccessListGrantsNobody", {"setfacl -d -m u:nobody:rw ."}}),
    [](const testing::TestParamInfo<MetadataCase>& info) { return info.param.name; });
// The host's lock file: only a user who may write it can hold the host.
class HostLockFile : public testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as other users";
    if (!otherUsersCanReach(host.dir.path())) GTEST_SKIP() << kUnreachableForOthers;
    host.write(1);
    ::chmod(host.dir.path().c_str(), 0755);
  }
  fs::path lockFile() const { return host.dir / support::kHostLockName; }
  // A process that holds what `hold` takes until the end of the test (as
  // `sleep`, the descriptors kept): returns once `hold` has returned, with
  // its status (0, or an errno).
  int startHolder(const std::function<int()>& hold) {
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    holder_ = ::fork();
    if (holder_ == 0) {
      int result = hold();
      if (::write(ready[1], &result, sizeof result) != sizeof result) ::_exit(1);
      ::execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(ready[1]);
    int result = -1;
    if (::read(ready[0], &result, sizeof result) != sizeof result) result = -1;
    ::close(ready[0]);
    return result;
  }
  void TearDown() override {
    if (holder_ <= 0) return;
    ::kill(holder_, SIGKILL);
    ::waitpid(holder_, nullptr, 0);
  }
  static bool becomeNobody() {
    return ::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0;
  }
  CommandResult redrivo(const std::vector<std::string>& arguments, const ChildSetup& setup = {}) {
    std::vector<std::string> argv = {redrivoPath()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return runCommand(argv, host.dir.path(), host.env(), setup);
  }

  RedrivoHost host;
  pid_t holder_ = -1;
};

// A user who may only read the host directory held every run off by flock
// on the directory; neither that nor the lock file is in such a user's hand,
// whatever the directory's default access list grants new files.
TEST_F(HostLockFile, AUserWhoMayOnlyReadTheHostCannotHoldItsRuns) {
  if (!setWith("setfacl -d -m u:nobody:rw .", host.dir.path()))
    GTEST_SKIP() << "this file system keeps no access lists";
  mode_t umask = ::umask(022);
  CommandResult first = redrivo({"--show"});  // makes the lock file
  ::umask(umask);
  ASSERT_EQ(first.status, 0) << first.err;
  struct stat made {};
  ASSERT_EQ(::stat(lockFile().c_str(), &made), 0);
  EXPECT_EQ(made.st_mode & 07777, 0600u);
  EXPECT_FALSE(nobodyCanOpen(lockFile(), O_RDONLY));
  int held = startHolder([&] {
    if (!becomeNobody()) return 120;
    int directory = ::open(host.dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    if (directory < 0 || ::flock(directory, LOCK_EX | LOCK_NB) != 0) return errno;
    return ::open(lockFile().c_str(), O_RDONLY) >= 0 ? 121 : 0;
  });
  ASSERT_EQ(held, 0);
  CommandResult result = redrivo({"--map", "C=D"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_NE(readFile(host.mysticPath()), host.config);
}

TEST_F(HostLockFile, AProcessOfAnotherKindHoldingItIsNotCalledARun) {
  ASSERT_EQ(redrivo({"--show"}).status, 0);
  int held = startHolder([&] {
    int lock = ::open(lockFile().c_str(), O_RDWR);
    return lock >= 0 && ::flock(lock, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
  });
  ASSERT_EQ(held, 0);
  CommandResult result = redrivo({"--map", "C=D"});
  EXPECT_EQ(result.status, 32);
  // The holder, before or after it became `sleep`.
  EXPECT_TRUE(std::regex_match(
      result.err, std::regex("^redrivo: the host's lock file .*/\\.hosttools\\.lock is held by "
                             "(sleep|path_changer_te) \\(process [0-9]+\\); nothing was done\n$")))
      << result.err;
  EXPECT_EQ(readFile(host.mysticPath()), host.config);
}

TEST_F(HostLockFile, AnOperatorWhoCannotOpenItIsToldAndNothingIsChanged) {
  constexpr uid_t kOtherOperator = 4000, kOperator = 4003;
  ::chmod(host.dir.path().c_str(), 0777);
  for (const fs::path& file : {host.mysticPath(), host.languagePath()}) ::chmod(file.c_str(), 0666);
  writeFile(lockFile(), {});
  ASSERT_EQ(::chown(lockFile().c_str(), kOtherOperator, kOtherOperator), 0);
  ::chmod(lockFile().c_str(), 0600);
  auto asOperator = [] {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kOperator) != 0 || ::setuid(kOperator) != 0)
      ::_exit(120);
  };
  CommandResult changed = redrivo({"--map", "C=D"}, asOperator);
  EXPECT_EQ(changed.status, 5);
  EXPECT_TRUE(std::regex_match(
      changed.err, std::regex("^redrivo: cannot open the host's lock file .*/\\.hosttools\\.lock "
                              "\\(Permission denied\\); nothing was done\n$")))
      << changed.err;
  EXPECT_EQ(changed.out, "");
  EXPECT_EQ(readFile(host.mysticPath()), host.config);
  // A run that only reads goes on, with a note.
  CommandResult shown = redrivo({"--show"}, asOperator);
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_NE(shown.err.find("reading without it"), std::string::npos) << shown.err;
}

// The lock file removed between a run's open and its lock, and made anew
// and locked by another run: the first run's lock on the removed file
// would guard nothing. It is let go, and the name's file found held.
TEST_F(HostLockFile, ALockOnAFileItsNameNoLongerLeadsToIsTakenAgain) {
  ASSERT_EQ(redrivo({"--show"}).status, 0);  // makes the lock file
  ChangeDirectory here(host.dir.path());
  int raced = 0;
  support::HostLockAttempt attempt = support::lockCurrentDirectory(support::kHostLockName, [&] {
    if (raced++ > 0) return;
    fs::remove(lockFile());
    EXPECT_EQ(startHolder([&] {
                int lock = ::open(lockFile().c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
                return lock >= 0 && ::flock(lock, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
              }),
              0);
  });
  EXPECT_EQ(attempt.outcome, support::HostLockOutcome::busy);
  EXPECT_EQ(raced, 2);
  support::releaseHostLock(attempt.handle);
}

// A host directory shared by a group (root's, mode 2775): the lock file
// root's first run makes is the group's to take too, so an operator of the
// group is not shut out by it.
TEST_F(HostLockFile, InAGroupsDirectoryEveryOperatorOfTheGroupMayTakeIt) {
  constexpr uid_t kOperator = 4003;
  constexpr gid_t kHostGroup = 4001;
  ASSERT_EQ(::chown(host.dir.path().c_str(), 0, kHostGroup), 0);
  ASSERT_EQ(::chmod(host.dir.path().c_str(), 02775), 0);
  for (const fs::path& file : {host.mysticPath(), host.languagePath()}) {
    ASSERT_EQ(::chown(file.c_str(), 0, kHostGroup), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0664), 0);
  }
  fs::permissions(host.dir / "HOST", fs::perms::all);
  fs::permissions(host.dir / "HOST" / "DATA", fs::perms::all);
  mode_t umask = ::umask(022);
  CommandResult first = redrivo({"--show"});
  ::umask(umask);
  ASSERT_EQ(first.status, 0) << first.err;
  struct stat made {};
  ASSERT_EQ(::stat(lockFile().c_str(), &made), 0);
  EXPECT_EQ(made.st_mode & 07777, 0660u);
  EXPECT_EQ(made.st_gid, kHostGroup);
  CommandResult result = redrivo({"--map", "C=D"}, [] {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kHostGroup) != 0 || ::setuid(kOperator) != 0)
      ::_exit(120);
  });
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
}

// Made by root in a host that belongs to another user, the lock file is that
// user's, so the host's own runs can take it later.
TEST_F(HostLockFile, MadeByRootItBelongsToTheDirectorysOwner) {
  constexpr uid_t kHostUser = 4000;
  constexpr gid_t kHostGroup = 4001;
  ASSERT_EQ(::chown(host.dir.path().c_str(), kHostUser, kHostGroup), 0);
  for (const fs::path& file : {host.mysticPath(), host.languagePath()})
    ASSERT_EQ(::chown(file.c_str(), kHostUser, kHostGroup), 0);
  ASSERT_EQ(redrivo({"--show"}).status, 0);
  struct stat made {};
  ASSERT_EQ(::stat(lockFile().c_str(), &made), 0);
  EXPECT_EQ(made.st_uid, kHostUser);
  EXPECT_EQ(made.st_gid, kHostGroup);
  EXPECT_EQ(made.st_mode & 07777, 0600u);
  CommandResult result = redrivo({"--map", "C=D"}, [] {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kHostGroup) != 0 || ::setuid(kHostUser) != 0)
      ::_exit(120);
  });
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
}

#endif

}  // namespace
}  // namespace testing_support
