// redrivo run as root in a host directory that another user may write,
// where that user put something else under the name of MYSTIC.DAT,
// LANGUAGE.DAT or the host's lock file before the run: a FIFO (the run must
// not hang), or a symbolic link to a file outside the host (written through
// only where root, or the directory's owner to a file of its own, made it).
// A swap during the run is redrivo_swap_test.cpp's.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <regex>

#include "files/host_lock.h"
#include "redrivo_fixture.h"
#include "run_command.h"

namespace testing_support {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kOtherUser = 65534;
constexpr uid_t kHostUser = 4000;

enum class File { mystic, language, lock };
enum class Planted { fifo, othersLink, rootsLink, ownersLink };

struct PlantedCase {
  const char* name;
  File file;
  Planted planted;
  const char* option;  // --show or --map
  int status;
  const char* err;     // a part of the standard error, a regular expression
  bool targetChanged;  // the link was followed and the target got drive D:
};
std::ostream& operator<<(std::ostream& os, const PlantedCase& c) { return os << c.name; }

class RedrivoPlantedFile : public testing::TestWithParam<PlantedCase> {};

TEST_P(RedrivoPlantedFile, NeverHangsNorWritesThroughAnotherUsersLink) {
  const PlantedCase& c = GetParam();
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act for other users";
  RedrivoHost host;
  host.write(1);
  ::chmod(host.dir.path().c_str(), 0777);  // another user may write it
  TempDir elsewhere;
  fs::path planted = c.file == File::mystic     ? host.mysticPath()
                     : c.file == File::language ? host.languagePath()
                                                : host.dir / support::kHostLockName;
  Bytes original = c.file == File::language ? host.language : host.config;
  fs::path target = elsewhere / "SECRET";
  writeFile(target, original);
  ::chmod(target.c_str(), 0600);
  fs::remove(planted);
  if (c.planted == Planted::fifo) {
    ASSERT_EQ(::mkfifo(planted.c_str(), 0666), 0);
  } else {
    uid_t owner = c.planted == Planted::othersLink   ? kOtherUser
                  : c.planted == Planted::ownersLink ? kHostUser
                                                     : 0;
    if (c.planted == Planted::ownersLink) {
      ASSERT_EQ(::chown(planted.parent_path().c_str(), kHostUser, kHostUser), 0);
      ASSERT_EQ(::chown(target.c_str(), kHostUser, kHostUser), 0);
    }
    ASSERT_EQ(::symlink(target.c_str(), planted.c_str()), 0);
    ASSERT_EQ(::lchown(planted.c_str(), owner, owner), 0);
  }
  std::vector<std::string> argv = {redrivoPath(), c.option};
  if (std::string(c.option) == "--map") argv.push_back("C=D");
  // A run that hangs is ended, and fails the test, instead of hanging it.
  CommandResult result = runCommand(argv, host.dir.path(), host.env(), [] { ::alarm(20); });
  EXPECT_EQ(result.status, c.status) << result.err;
  EXPECT_TRUE(std::regex_search(result.err, std::regex(c.err))) << result.err;
  if (c.planted == Planted::fifo) return;
  Bytes expected = original;
  if (c.targetChanged) {
    if (c.file == File::mystic)
      for (std::size_t i = 0; i < 9; ++i) expected[configDriveOffset(i)] = 'D';
    else
      for (std::size_t i = 0; i < 2; ++i) expected[languageDriveOffset(i)] = 'D';
  }
  EXPECT_EQ(readFile(target), expected);
}

const char* const kNotRegular = R"(: Not a regular file\n)";
const char* const kNotFollowed = R"(: A symbolic link owned by another user; not followed\n)";

INSTANTIATE_TEST_SUITE_P(
    Cases, RedrivoPlantedFile,
    testing::Values(
        PlantedCase{"MysticFifoShow", File::mystic, Planted::fifo, "--show", 5, kNotRegular, false},
        PlantedCase{"MysticFifoMap", File::mystic, Planted::fifo, "--map", 5, kNotRegular, false},
        PlantedCase{"LanguageFifoShow", File::language, Planted::fifo, "--show", 5, kNotRegular,
                    false},
        PlantedCase{"LanguageFifoMap", File::language, Planted::fifo, "--map", 5, kNotRegular,
                    false},
        PlantedCase{
            "LockFileFifo", File::lock, Planted::fifo, "--map", 5,
            R"(cannot open the host's lock file .* \(not a regular file\); nothing was done)",
            false},
        PlantedCase{
            "MysticLinkOfAnotherUser", File::mystic, Planted::othersLink, "--map", 5,
            R"(cannot open MYSTIC\.DAT \(.*\): A symbolic link owned by another user; not followed)",
            false},
        PlantedCase{"LanguageLinkOfAnotherUser", File::language, Planted::othersLink, "--map", 5,
                    kNotFollowed, false},
        // Read only, a link is followed as any is.
        PlantedCase{"MysticLinkOfAnotherUserShow", File::mystic, Planted::othersLink, "--show", 0,
                    "^$", false},
        PlantedCase{"MysticLinkOfRoot", File::mystic, Planted::rootsLink, "--map", 0, "^$", true},
        PlantedCase{"LanguageLinkOfRoot", File::language, Planted::rootsLink, "--map", 0, "^$",
                    true},
        PlantedCase{"LanguageLinkOfItsDirectorysOwner", File::language, Planted::ownersLink,
                    "--map", 0, "^$", true}),
    [](const testing::TestParamInfo<PlantedCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace testing_support
