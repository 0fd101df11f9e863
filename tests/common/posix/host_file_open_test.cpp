// Opening a host's file where other users may have put something else under
// its name: a FIFO, socket, device or directory, or a symbolic link of
// theirs. The open never waits, never gives what is not a regular file, and
// for writing follows only the links the rule allows.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <ostream>

#include "files/file_system.h"
#include "fixtures.h"
#include "system/dos_errors.h"

namespace testing_support {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kOtherUser = 65534;

// In `dir`: FILE.DAT, the name opened, is made by `setUp`; TARGET.DAT is a
// root-only file for its links to lead to.
struct OpenCase {
  const char* name;
  std::function<void(const fs::path& dir)> setUp;
  std::uint16_t forWriting;  // the error, or 0 when it opens what the name leads to
  std::uint16_t forReading;
  bool needsRoot = false;  // files and links of other users
};
std::ostream& operator<<(std::ostream& os, const OpenCase& c) { return os << c.name; }

void link(const fs::path& dir, const std::string& target, const std::string& name, uid_t owner) {
  ASSERT_EQ(::symlink(target.c_str(), (dir / name).c_str()), 0);
  ASSERT_EQ(::lchown((dir / name).c_str(), owner, owner), 0);
}

class HostFileOpen : public testing::TestWithParam<OpenCase> {};

TEST_P(HostFileOpen, NeverWaitsAndFollowsOnlyTheLinksItMay) {
  const OpenCase& c = GetParam();
  if (c.needsRoot && ::geteuid() != 0) GTEST_SKIP() << "needs root to make other users' links";
  TempDir dir;
  writeFile(dir / "TARGET.DAT", Bytes(60, 7));
  ::chmod((dir / "TARGET.DAT").c_str(), 0600);
  c.setUp(dir.path());
  struct stat target {};  // what the name leads to, links followed
  ::stat((dir / "FILE.DAT").c_str(), &target);
  for (bool writes : {true, false}) {
    SCOPED_TRACE(writes ? "for writing" : "for reading");
    support::FileSystem& files = support::systemFileSystem();
    support::FileSystem::Handle handle;
    std::uint16_t error =
        files.openFile((dir / "FILE.DAT").string(),
                       writes ? support::OpenMode::readWrite : support::OpenMode::readOnly, handle);
    EXPECT_EQ(error, writes ? c.forWriting : c.forReading);
    EXPECT_EQ(handle != support::FileSystem::kNoHandle, error == 0);
    if (error != 0) continue;
    support::FileInfo info;
    EXPECT_EQ(files.infoOf(handle, info), 0);
    EXPECT_EQ(info.fileId, target.st_ino);
    files.closeFile(handle);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostFileOpen,
    testing::Values(
        OpenCase{"RegularFile", [](const fs::path& d) { writeFile(d / "FILE.DAT", Bytes(60, 1)); },
                 0, 0},
        OpenCase{"Fifo", [](const fs::path& d) { ::mkfifo((d / "FILE.DAT").c_str(), 0666); },
                 support::kNotRegularFile, support::kNotRegularFile},
        OpenCase{"Socket",
                 [](const fs::path& d) {
                   int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                   sockaddr_un address{};
                   address.sun_family = AF_UNIX;
                   std::string path = (d / "FILE.DAT").string();
                   ASSERT_LT(path.size(), sizeof address.sun_path);
                   path.copy(address.sun_path, path.size());
                   ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
                   ::close(fd);
                 },
                 support::kNotRegularFile, support::kNotRegularFile},
        OpenCase{"DeviceThroughRootsLink",
                 [](const fs::path& d) { ::symlink("/dev/null", (d / "FILE.DAT").c_str()); },
                 support::kNotRegularFile, support::kNotRegularFile},
        OpenCase{"Directory", [](const fs::path& d) { fs::create_directory(d / "FILE.DAT"); },
                 support::kNotRegularFile, support::kNotRegularFile},
        OpenCase{"RootsLinkIsFollowed",
                 [](const fs::path& d) { link(d, "TARGET.DAT", "FILE.DAT", 0); }, 0, 0, true},
        OpenCase{"AnotherUsersLinkIsFollowedOnlyForReading",
                 [](const fs::path& d) { link(d, "TARGET.DAT", "FILE.DAT", kOtherUser); },
                 support::kLinkNotFollowed, 0, true},
        OpenCase{"AnotherUsersLinkByWholePath",
                 [](const fs::path& d) {
                   link(d, (d / "TARGET.DAT").string(), "FILE.DAT", kOtherUser);
                 },
                 support::kLinkNotFollowed, 0, true},
        // The owner of the directory may link its own files, and no others.
        OpenCase{"DirectoryOwnersLinkToItsOwnFile",
                 [](const fs::path& d) {
                   ::chown(d.c_str(), kOtherUser, kOtherUser);
                   ::chown((d / "TARGET.DAT").c_str(), kOtherUser, kOtherUser);
                   link(d, "TARGET.DAT", "FILE.DAT", kOtherUser);
                 },
                 0, 0, true},
        OpenCase{"DirectoryOwnersLinkToRootsFile",
                 [](const fs::path& d) {
                   ::chown(d.c_str(), kOtherUser, kOtherUser);
                   link(d, "TARGET.DAT", "FILE.DAT", kOtherUser);
                 },
                 support::kLinkNotFollowed, 0, true},
        // Each link of a chain is held to the rule.
        OpenCase{"RootsLinkToAnotherUsersLink",
                 [](const fs::path& d) {
                   link(d, "TARGET.DAT", "MIDDLE.DAT", kOtherUser);
                   link(d, "MIDDLE.DAT", "FILE.DAT", 0);
                 },
                 support::kLinkNotFollowed, 0, true},
        OpenCase{"AnotherUsersLinkInASubdirectory",
                 [](const fs::path& d) {
                   fs::create_directory(d / "SUB");
                   link(d / "SUB", "../TARGET.DAT", "MIDDLE.DAT", kOtherUser);
                   link(d, "SUB/MIDDLE.DAT", "FILE.DAT", 0);
                 },
                 support::kLinkNotFollowed, 0, true},
        OpenCase{"DanglingLink",
                 [](const fs::path& d) { ::symlink("NONE.DAT", (d / "FILE.DAT").c_str()); },
                 support::kFileNotFound, support::kFileNotFound},
        OpenCase{"Missing", [](const fs::path&) {}, support::kFileNotFound,
                 support::kFileNotFound}),
    [](const testing::TestParamInfo<OpenCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace testing_support
