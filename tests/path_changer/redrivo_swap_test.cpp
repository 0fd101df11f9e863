// A user who may write the host directory swaps MYSTIC.DAT or LANGUAGE.DAT
// for a symbolic link to a root-only file outside the host, at every step
// of a root run (held at each call of the file-system seam in turn). The
// run may finish or refuse, but it never writes, replaces or gives away
// the link's target.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <deque>
#include <filesystem>
#include <string>

#include "change_paths.h"
#include "in_process_run.h"
#include "redrivo_fixture.h"
#include "run/run.h"
#include "scripted_run.h"
#include "test_file_system.h"

namespace testing_support {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kOtherUser = 65534;

// The root-only file another user would like root to write, made like the
// file swapped for it so that a run through the link would change it.
struct Target {
  TempDir dir;
  fs::path path = dir / "SECRET";
  Bytes bytes;
  struct stat before {};

  explicit Target(Bytes made) : bytes(std::move(made)) {
    writeFile(path, bytes);
    ::chmod(path.c_str(), 0600);
    ::stat(path.c_str(), &before);
  }
  // What changed of it; "" when nothing.
  std::string changes() const {
    struct stat after {};
    if (::lstat(path.c_str(), &after) != 0) return "it is gone";
    if (after.st_ino != before.st_ino) return "it was replaced";
    if (after.st_uid != before.st_uid || after.st_gid != before.st_gid) return "its owner changed";
    if (after.st_mode != before.st_mode) return "its mode changed";
    if (readFile(path) != bytes) return "its bytes changed";
    return {};
  }
};

// `name` in the host becomes, in one rename, the other user's link to the target.
void swapForLink(const fs::path& name, const fs::path& target) {
  fs::path link = name.parent_path() / ".swap";
  if (::symlink(target.c_str(), link.c_str()) != 0 ||
      ::lchown(link.c_str(), kOtherUser, kOtherUser) != 0 ||
      ::rename(link.c_str(), name.c_str()) != 0)
    std::perror("swap");
}

enum class How { dialogue, map };

// One run with the swap of `file` just before call `call`; the calls it made.
int runSwapped(How how, bool language, int call, std::string& problem, int& status) {
  RedrivoHost host;
  host.write(2);
  ::chmod(host.dir.path().c_str(), 0777);  // another user may write it
  Target target(language ? host.language : host.config);
  ChangeDirectory here(host.dir.path());
  ScopedEnvList env(host.env());
  TestFileSystem files;
  fs::path swapped = language ? host.languagePath() : host.mysticPath();
  files.beforeCall = [&](Op, int, int total) {
    if (total == call) swapForLink(swapped, target.path);
  };
  std::string keys = std::string(9, 'D') + std::string(4, 'D');
  ScriptedConsole console(std::deque<int>(keys.begin(), keys.end()));
  support::bindConsole(console);
  RunResult result = runInProcess([&] {
    if (how == How::map)
      redrivo::mapPaths(files, {{'C', 'D'}}, false);
    else
      redrivo::changePaths(console, files);
  });
  status = result.status;
  problem = target.changes();
  return files.totalCalls();
}

class RedrivoSwappedFile : public testing::TestWithParam<std::tuple<How, bool>> {};

TEST_P(RedrivoSwappedFile, NeverReachesTheLinksTarget) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make another user's link";
  auto [how, language] = GetParam();
  std::string problem;
  int status = 0;
  int calls = runSwapped(how, language, -1, problem, status);
  ASSERT_EQ(status, 0);
  int refused = 0;
  for (int call = 0; call <= calls; ++call) {
    runSwapped(how, language, call, problem, status);
    EXPECT_EQ(problem, "") << "swapped before call " << call << " (status " << status << ")";
    if (status != 0) ++refused;
  }
  std::printf(
      "%d runs swapped, one before each call: %d refused, the rest swapped after the last "
      "use of the file\n",
      calls + 1, refused);
  EXPECT_GT(refused, 0);
}

INSTANTIATE_TEST_SUITE_P(Runs, RedrivoSwappedFile,
                         testing::Combine(testing::Values(How::dialogue, How::map),
                                          testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<How, bool>>& info) {
                           return std::string(std::get<0>(info.param) == How::map ? "Map"
                                                                                  : "Dialogue") +
                                  (std::get<1>(info.param) ? "LanguageDat" : "MysticDat");
                         });

}  // namespace
}  // namespace testing_support
