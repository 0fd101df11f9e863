// Where the POSIX file system takes DOS attributes from, through the seam
// below it: no FAT file system can be mounted where the tests run, and one
// without user attributes is not at hand either.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ostream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "posix_file_system.h"

namespace testing_support {
namespace {

// A FAT mount whose driver gives `bits` for every file, or fails with `error`.
class FatMount final : public support::DosAttributeCalls {
 public:
  FatMount(std::uint32_t bits, int error) : bits_(bits), error_(error) {}
  bool readsInDirectory() override { return false; }
  bool onFatFileSystem(support::FileRef) override { return true; }
  // The call is counted before it is refused, so even an attempt whose failure the file system
  // ignores shows up in the test's final check.
  int extendedAttribute(support::FileRef, std::string&) override {
    ++extendedAttributeCalls;
    return ENOTSUP;
  }
  // The bits are stored even when an error is returned. A caller that used them without looking at
  // the result would report attributes, and the row with 0x07 and ENOTTY would catch it.
  int fatAttributes(support::FileRef, std::uint32_t& bits) override {
    bits = bits_;
    return error_;
  }
  int extendedAttributeCalls = 0;

 private:
  std::uint32_t bits_;
  int error_;
};

struct FatCase {
  const char* name;
  std::uint32_t bits;
  int error;
  bool readOnly, hidden, system;
};
// googletest prints a parameter through this operator when a case fails; without it the struct
// would appear as raw bytes.
std::ostream& operator<<(std::ostream& os, const FatCase& c) { return os << c.name; }

class FatAttributes : public testing::TestWithParam<FatCase> {};

TEST_P(FatAttributes, AreTheFileInfosAttributes) {
  const FatCase& c = GetParam();
  TempDir dir;
  writeFile(dir / "FILE.DAT", randomBytes(10, 1));
  // The file system works through this very object, whose counter is read at the end. Declared
  // before fs, it is also destroyed after it.
  FatMount mount(c.bits, c.error);
  auto fs = support::makePosixFileSystem(mount);

  // The same file is asked about in two ways, by its name in an open directory and by its own open
  // handle, and both must give the attributes of the mount. The file on disk is an ordinary
  // writable one, so opening it for reading and writing works even in the rows that report it
  // read-only.
  support::FileSystem::Handle directory, file;
  ASSERT_EQ(fs->openDirectory(dir.path().string(), directory), 0);
  support::FileInfo byName, byHandle;
  ASSERT_EQ(fs->infoAt(directory, "FILE.DAT", byName), 0);
  ASSERT_EQ(fs->openFile((dir / "FILE.DAT").string(), support::OpenMode::readWrite, file), 0);
  ASSERT_EQ(fs->infoOf(file, byHandle), 0);
  fs->closeFile(file);
  fs->closeFile(directory);

  for (const support::FileInfo& info : {byName, byHandle}) {
    EXPECT_EQ(info.readOnly, c.readOnly);
    EXPECT_EQ(info.hidden, c.hidden);
    EXPECT_EQ(info.system, c.system);
  }
  EXPECT_EQ(mount.extendedAttributeCalls, 0) << "a FAT mount keeps no user.DOSATTRIB";
}

// Bit 0x01 gives read-only, 0x02 hidden and 0x04 system. 0x20 sets none of the three, so 0x27,
// which is 0x20 + 0x04 + 0x02 + 0x01, reads as all three and 0x20 alone as none. In the last row
// the bits would mean all three, but the error makes them count for nothing.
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
  bool readsInDirectory() override { return true; }
  bool onFatFileSystem(support::FileRef) override { return false; }
  int extendedAttribute(support::FileRef, std::string&) override {
    ++calls;
    return ENOTSUP;
  }
  int fatAttributes(support::FileRef, std::uint32_t&) override { return ENOTTY; }
  int calls = 0;
};

// The first refusal has to be remembered by the file system object across calls: three files are
// looked up in one directory, yet the count ends at 1. The lookups themselves still succeed, with
// all three attributes false.
TEST(DosAttributeSources, AFileSystemWithoutUserAttributesIsAskedOnce) {
  TempDir dir;
  for (const char* name : {"A.DAT", "B.DAT", "C.DAT"}) writeFile(dir / name, randomBytes(10, 1));
  NoUserAttributes mount;
  auto fs = support::makePosixFileSystem(mount);
  support::FileSystem::Handle directory;
  ASSERT_EQ(fs->openDirectory(dir.path().string(), directory), 0);
  support::FileInfo info;
  for (const char* name : {"A.DAT", "B.DAT", "C.DAT"}) {
    ASSERT_EQ(fs->infoAt(directory, name, info), 0);
    EXPECT_FALSE(info.hidden || info.system || info.readOnly);
  }
  fs->closeFile(directory);
  EXPECT_EQ(mount.calls, 1);
}

// The system's own calls, made to name a file in an open directory either
// by the directory and its name or by its whole path, as kernels with and
// without a call for the first need; it notes how each file was named.
class SystemCallsNaming final : public support::DosAttributeCalls {
 public:
  explicit SystemCallsNaming(bool inDirectory) : inDirectory_(inDirectory) {}
  bool readsInDirectory() override { return inDirectory_; }
  bool onFatFileSystem(support::FileRef file) override { return system_.onFatFileSystem(file); }
  int extendedAttribute(support::FileRef file, std::string& value) override {
    // The pair keeps its own copy of the path, so the test can compare it after infoAt has
    // returned. Noting comes before the real call, so a file is recorded whether or not it has the
    // attribute.
    named.push_back({file.path, file.fd});
    return system_.extendedAttribute(file, value);
  }
  int fatAttributes(support::FileRef file, std::uint32_t& bits) override {
    return system_.fatAttributes(file, bits);
  }
  std::vector<std::pair<std::string, int>> named;

 private:
  bool inDirectory_;
  // Answers come from the real system; only readsInDirectory is overridden by the test's choice,
  // which decides how the file system names files to the other calls.
  support::DosAttributeCalls& system_ = support::systemDosAttributeCalls();
};

// Whether the descriptor is open on the directory `dir`.
bool isDirectory(int fd, const TempDir& dir) {
  struct stat open {}, named {};
  // A descriptor carries no path to compare, but device and inode together identify a directory.
  // AT_FDCWD is not an open descriptor, so fstat fails on it and the answer is false.
  return ::fstat(fd, &open) == 0 && ::stat(dir.path().c_str(), &named) == 0 &&
         open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

TEST(DosAttributeSources, AFileInAnOpenDirectoryReadsAlikeByNameAndByPath) {
  struct Row {
    const char* name;
    std::string_view value;
    bool readOnly, hidden, system;
  };
  // The value is text holding a hexadecimal number. The last one has bytes after its text, zeros
  // among them, so its length of 11 is given explicitly: built from a plain C string it would end
  // after "0x27". The attributes expected are those of 0x27 alone, whatever follows.
  const Row rows[] = {{"PLAIN.DAT", "0x20", false, false, false},
                      {"RO.DAT", "0x1", true, false, false},
                      {"HIDDEN.DAT", "0x2", false, true, false},
                      {"SYSTEM.DAT", "0x4", false, false, true},
                      {"SAMBA.DAT", std::string_view("0x27\0\x04\0\x04\0\xff\x01", 11), true, true, true}};
  for (bool inDirectory : {false, true}) {
    SCOPED_TRACE(inDirectory ? "by directory and name" : "by path");
    // Only the pass by directory and name depends on the kernel. The pass by path comes first in
    // the list and has run by now, so continue skips nothing else.
    if (inDirectory && !support::systemDosAttributeCalls().readsInDirectory()) {
      std::printf("note: this kernel reads attributes by path only\n");
      continue;
    }
    TempDir dir;
    for (const Row& row : rows) {
      writeFile(dir / row.name, {});
      // GTEST_SKIP returns from the whole test, not just from this row, since the temporary
      // directory's file system refuses the attribute for every file alike.
      if (!setDosAttrib(dir / row.name, row.value)) GTEST_SKIP() << "no user attributes here";
    }
    SystemCallsNaming calls(inDirectory);
    auto fs = support::makePosixFileSystem(calls);
    support::FileSystem::Handle directory;
    ASSERT_EQ(fs->openDirectory(dir.path().string(), directory), 0);
    for (const Row& row : rows) {
      support::FileInfo info;
      ASSERT_EQ(fs->infoAt(directory, row.name, info), 0);
      EXPECT_EQ(info.readOnly, row.readOnly) << row.name;
      EXPECT_EQ(info.hidden, row.hidden) << row.name;
      EXPECT_EQ(info.system, row.system) << row.name;
      // Calling back() on an empty vector is undefined, so the test stops here if infoAt never
      // asked for the attribute.
      ASSERT_FALSE(calls.named.empty());
      // These names refer into the last record and hold only until the next infoAt adds one, which
      // may move the vector's storage.
      const auto& [path, fd] = calls.named.back();
      if (inDirectory) {
        EXPECT_EQ(path, row.name);
        EXPECT_TRUE(isDirectory(fd, dir)) << row.name << ": by the open directory";
      } else {
        // AT_FDCWD goes with the whole path, where the other pass has the bare name relative to
        // the directory's descriptor.
        EXPECT_EQ(path, (dir / row.name).string());
        EXPECT_EQ(fd, AT_FDCWD) << row.name;
      }
    }
    fs->closeFile(directory);
    for (const Row& row : rows) setDosAttrib(dir / row.name, "0x0");  // so the directory can go
  }
}

}  // namespace
}  // namespace testing_support
