// stampwel run as root in a host directory that another user may write,
// where that user put something else under the name of FBASES.DAT or of a
// listing: a FIFO (the run must not hang), or a symbolic link to a file
// outside the host (written through only where root, or the directory's
// owner to a file of its own, made the link).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <regex>

#include "run_command.h"
#include "stampwel_fixture.h"

namespace testing_support {
namespace {

namespace fs = std::filesystem;

constexpr std::time_t kFileTime = 1600000000;
constexpr uid_t kOtherUser = 65534;
constexpr uid_t kHostUser = 4000;

enum class Planted { fifo, othersLink, rootsLink, ownersLink };

struct PlantedCase {
  const char* name;
  const char* file;  // the name planted over
  Planted planted;
  bool dryRun;
  int status;
  const char* reason;    // the failure's words on the standard error; "" for none
  bool targetRefreshed;  // the link was followed and its target refreshed
};
std::ostream& operator<<(std::ostream& os, const PlantedCase& c) { return os << c.name; }

class StampwelPlantedFile : public testing::TestWithParam<PlantedCase> {};

TEST_P(StampwelPlantedFile, NeverHangsNorWritesThroughAnotherUsersLink) {
  const PlantedCase& c = GetParam();
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act for other users";
  TempDir host, drive, elsewhere;
  makeFile(drive / "A.TXT", kFileTime);
  Bytes bases = makeBase({"Files", "FILES", "F:\\"}, 1);
  Bytes listing = makeEntry("A.TXT", 2);
  writeFile(host / "FBASES.DAT", bases);
  writeFile(host / "FILES.DIR", listing);
  ::chmod(host.path().c_str(), 0777);  // another user may write it
  // Outside the host, root's only: what the planted name would turn the run to.
  fs::path target = elsewhere / "SECRET";
  writeFile(target, std::string(c.file) == "FBASES.DAT" ? bases : listing);
  ::chmod(target.c_str(), 0600);
  fs::path planted = host / c.file;
  fs::remove(planted);
  switch (c.planted) {
    case Planted::fifo: ASSERT_EQ(::mkfifo(planted.c_str(), 0666), 0); break;
    case Planted::othersLink:
    case Planted::rootsLink:
    case Planted::ownersLink: {
      uid_t owner = c.planted == Planted::othersLink   ? kOtherUser
                    : c.planted == Planted::ownersLink ? kHostUser
                                                       : 0;
      if (c.planted == Planted::ownersLink) {
        ASSERT_EQ(::chown(host.path().c_str(), kHostUser, kHostUser), 0);
        ASSERT_EQ(::chown(target.c_str(), kHostUser, kHostUser), 0);
      }
      ASSERT_EQ(::symlink(target.c_str(), planted.c_str()), 0);
      ASSERT_EQ(::lchown(planted.c_str(), owner, owner), 0);
      break;
    }
  }
  std::vector<std::string> argv = {stampwelPath()};
  if (c.dryRun) argv.push_back("--dry-run");
  // A run that hangs is ended, and fails the test, instead of hanging it.
  CommandResult result = runCommand(argv, host.path(),
                                    {{"DOS_DRIVE_F", drive.path().string()}, {"TZ", kTestZone}},
                                    [] { ::alarm(20); });
  EXPECT_EQ(result.status, c.status) << result.err;
  if (*c.reason != '\0') {
    EXPECT_TRUE(std::regex_search(result.err, std::regex(std::string(c.reason)))) << result.err;
  }
  if (c.planted != Planted::fifo) {
    Bytes original = std::string(c.file) == "FBASES.DAT" ? bases : listing;
    if (c.targetRefreshed) {
      Bytes packed = packedBytes(kFileTime, kTestZoneOffset);
      std::copy(packed.begin(), packed.end(), original.begin() + 17);
    }
    EXPECT_EQ(readFile(target), original);
  }
}

const char* const kNotRegular = R"(: Not a regular file\n)";
const char* const kNotFollowed = R"(: A symbolic link owned by another user; not followed\n)";

INSTANTIATE_TEST_SUITE_P(
    Cases, StampwelPlantedFile,
    testing::Values(
        PlantedCase{"ListingFifo", "FILES.DIR", Planted::fifo, false, 5, kNotRegular, false},
        PlantedCase{"ListingFifoDryRun", "FILES.DIR", Planted::fifo, true, 5, kNotRegular, false},
        PlantedCase{"BasesFifo", "FBASES.DAT", Planted::fifo, false, 5, kNotRegular, false},
        PlantedCase{"BasesFifoDryRun", "FBASES.DAT", Planted::fifo, true, 5, kNotRegular, false},
        PlantedCase{
            "ListingLinkOfAnotherUser", "FILES.DIR", Planted::othersLink, false, 5,
            R"(cannot open listing FILES\.DIR \(.*\): A symbolic link owned by another user; not followed\n)",
            false},
        PlantedCase{"BasesLinkOfAnotherUser", "FBASES.DAT", Planted::othersLink, false, 5,
                    kNotFollowed, false},
        // Read only, the link is followed as any is.
        PlantedCase{"ListingLinkOfAnotherUserDryRun", "FILES.DIR", Planted::othersLink, true, 0, "",
                    false},
        PlantedCase{"ListingLinkOfRoot", "FILES.DIR", Planted::rootsLink, false, 0, "", true},
        PlantedCase{"ListingLinkOfTheDirectorysOwner", "FILES.DIR", Planted::ownersLink, false, 0,
                    "", true}),
    [](const testing::TestParamInfo<PlantedCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace testing_support
