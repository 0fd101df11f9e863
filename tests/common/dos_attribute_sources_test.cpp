// Where the POSIX file system takes DOS attributes from, through the seam
// below it: no FAT file system can be mounted where the tests run, and one
// without user attributes is not at hand either.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ostream>

#include "fixtures.h"
#include "posix_file_system.h"

namespace testing_support {
namespace {

// A FAT mount whose driver gives `bits` for every file, or fails with `error`.
class FatMount final : public support::DosAttributeCalls {
 public:
  // Both values stay the same for the mount's whole life, so a lookup by name and one by handle
  // get the same answer.
  FatMount(std::uint32_t bits, int error) : bits_(bits), error_(error) {}
  // Sends the file system to fatAttributes for its answer instead of the extended attribute.
  bool onFatFileSystem(support::FileRef) override { return true; }
  // Counts the call before refusing it, so that even a refused question shows up in the test's
  // last check.
  int extendedAttribute(support::FileRef, std::string&) override {
    ++extendedAttributeCalls;
    return ENOTSUP;
  }
  // Fills in the bits even when it returns an error. The IoctlFailedMeansNone row needs that: it
  // gives 0x07 with ENOTTY and expects no attribute, so bits used without a look at the error
  // would fail it.
  int fatAttributes(support::FileRef, std::uint32_t& bits) override {
    bits = bits_;
    return error_;
  }
  int extendedAttributeCalls = 0;

 private:
  std::uint32_t bits_;
  int error_;
};

// The bits and the error go into the mount; the three flags are what FileInfo must then hold.
struct FatCase {
  const char* name;
  std::uint32_t bits;
  int error;
  bool readOnly, hidden, system;
};
std::ostream& operator<<(std::ostream& os, const FatCase& c) { return os << c.name; }

class FatAttributes : public testing::TestWithParam<FatCase> {};

TEST_P(FatAttributes, AreTheFileInfosAttributes) {
  const FatCase& c = GetParam();
  TempDir dir;
  writeFile(dir / "FILE.DAT", randomBytes(10, 1));
  FatMount mount(c.bits, c.error);
  // The mount is declared before the file system that asks it, so it is destroyed after it.
  auto fs = support::makePosixFileSystem(mount);

  support::FileSystem::Handle directory = -1, file = -1;
  ASSERT_EQ(fs->openDirectory(dir.path().string(), directory), 0);
  support::FileInfo byName, byHandle;
  ASSERT_EQ(fs->infoAt(directory, "FILE.DAT", byName), 0);
  // This must succeed in the ReadOnly row too: the FAT bit is reported in FileInfo, and openFile
  // itself does not refuse the file for it.
  ASSERT_EQ(fs->openFile((dir / "FILE.DAT").string(), support::OpenMode::readWrite, file), 0);
  ASSERT_EQ(fs->infoOf(file, byHandle), 0);
  fs->closeFile(file);
  fs->closeFile(directory);

  // The two lookups take different calls, infoAt and infoOf, and must agree on the attributes.
  for (const support::FileInfo& info : {byName, byHandle}) {
    EXPECT_EQ(info.readOnly, c.readOnly);
    EXPECT_EQ(info.hidden, c.hidden);
    EXPECT_EQ(info.system, c.system);
  }
  EXPECT_EQ(mount.extendedAttributeCalls, 0) << "a FAT mount keeps no user.DOSATTRIB";
}

// The DOS bits are 0x01 read-only, 0x02 hidden, 0x04 system and 0x20 archive. 0x27 is 0x20 + 0x04
// + 0x02 + 0x01, so it sets the three flags; 0x20 alone sets none, as archive is not among the
// flags checked here.
INSTANTIATE_TEST_SUITE_P(
    Cases, FatAttributes,
    testing::Values(FatCase{"ReadOnly", 0x01, 0, true, false, false},
                    FatCase{"Hidden", 0x02, 0, false, true, false},
                    FatCase{"System", 0x04, 0, false, false, true},
                    FatCase{"ArchiveAlone", 0x20, 0, false, false, false},
                    FatCase{"AllThreeWithArchive", 0x27, 0, true, true, true},
                    FatCase{"IoctlFailedMeansNone", 0x07, ENOTTY, false, false, false}),
    [](const testing::TestParamInfo<FatCase>& info) { return info.param.name; });

// Refuses user attributes, as NFS or FUSE mounts may, and counts the asking.
class NoUserAttributes final : public support::DosAttributeCalls {
 public:
  // Not being FAT leaves the extended attribute as the source to ask.
  bool onFatFileSystem(support::FileRef) override { return false; }
  int extendedAttribute(support::FileRef, std::string&) override {
    ++calls;
    return ENOTSUP;
  }
  int fatAttributes(support::FileRef, std::uint32_t&) override { return ENOTTY; }
  int calls = 0;
};

// Looks up three files in one directory. The first ENOTSUP has to be remembered, or the count
// would reach 3.
TEST(DosAttributeSources, AFileSystemWithoutUserAttributesIsAskedOnce) {
  TempDir dir;
  for (const char* name : {"A.DAT", "B.DAT", "C.DAT"}) writeFile(dir / name, randomBytes(10, 1));
  NoUserAttributes mount;
  auto fs = support::makePosixFileSystem(mount);
  support::FileSystem::Handle directory = -1;
  ASSERT_EQ(fs->openDirectory(dir.path().string(), directory), 0);
  support::FileInfo info;
  for (const char* name : {"A.DAT", "B.DAT", "C.DAT"}) {
    ASSERT_EQ(fs->infoAt(directory, name, info), 0);
    // A refused attribute is no failure of the lookup: infoAt still returns 0, and the flags are
    // clear.
    EXPECT_FALSE(info.hidden || info.system || info.readOnly);
  }
  fs->closeFile(directory);
  EXPECT_EQ(mount.calls, 1);
}

}  // namespace
}  // namespace testing_support
