// The whole-or-nothing rewrite of a file's first bytes, branch by branch:
// by a copy renamed over it, in place where a rename would lose something,
// the copies a killed run left, and a failure or a swapped name at the end.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>

#include "file_access.h"
#include "files/file_replacement.h"
#include "files/record_file.h"
#include "fixtures.h"
#include "run/run.h"
#include "system/dos_errors.h"
#include "system/process.h"
#include "test_file_system.h"

namespace testing_support {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kRecord = 40;

struct ReplacementCase {
  const char* name;
  // Before the replacement begins: the directory and the seam to fail calls on.
  std::function<void(const fs::path& dir, TestFileSystem& files)> setUp;
  std::uint16_t error;  // what the replacement ends with
  bool inPlace;         // the file itself was written, not replaced
  // Between the copy's writing and the commit (a swap of the name); false
  // where the system cannot make it.
  std::function<bool(const fs::path& dir)> beforeCommit = {};
  bool secondName = false;  // the file has another name (a hard link)
};
std::ostream& operator<<(std::ostream& os, const ReplacementCase& c) { return os << c.name; }

std::vector<std::string> copiesIn(const fs::path& dir) {
  std::vector<std::string> copies;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().filename().string().starts_with(".CONFIG.DAT.new-"))
      copies.push_back(entry.path().filename().string());
  return copies;
}

class FileReplacementBranches : public testing::TestWithParam<ReplacementCase> {};

TEST_P(FileReplacementBranches, EndWithTheFileOldOrNewWholeAndNoCopyLeft) {
  const ReplacementCase& c = GetParam();
  TempDir dir;
  ChangeDirectory here(dir.path());
  Bytes original = randomBytes(100, 5);  // a record and bytes after it
  writeFile(dir / "CONFIG.DAT", original);
  setUnusualSettings(dir / "CONFIG.DAT", 0604);
  unsigned settings = keptSettingsOf(dir / "CONFIG.DAT");
  if (c.secondName) {
    std::error_code linked;
    fs::create_hard_link(dir / "CONFIG.DAT", dir / "SECOND.DAT", linked);
    if (linked) GTEST_SKIP() << "this file system makes no second name for a file";
  }
  TestFileSystem files;
  c.setUp(dir.path(), files);
  FileSnapshot before(dir / "CONFIG.DAT");

  support::RecordFile opened(files);
  opened.assign("CONFIG.DAT");
  opened.openExisting(kRecord);
  ASSERT_EQ(support::ioResult(), 0);
  support::FileReplacement replacement(files);
  replacement.begin(opened.handle(), opened.hostPath());
  std::uint16_t error = support::ioResult();
  if (error == 0) {
    replacement.write(Bytes(kRecord, 0x11));
    error = support::ioResult();
  }
  if (error == 0) {
    EXPECT_EQ(readFile(dir / "CONFIG.DAT"), original);  // untouched until the commit
    EXPECT_EQ(replacement.inPlace(), c.inPlace);
    if (c.beforeCommit && !c.beforeCommit(dir.path()))
      GTEST_SKIP() << "this system renames no file over one held open";
    replacement.commit();
    error = support::ioResult();
  }
  opened.close();
  support::ioResult();

  EXPECT_EQ(error, c.error);
  Bytes expected = original;
  if (error == 0) std::fill_n(expected.begin(), kRecord, 0x11);
  if (!c.beforeCommit) {
    EXPECT_EQ(readFile(dir / "CONFIG.DAT"), expected);
    EXPECT_EQ(keptSettingsOf(dir / "CONFIG.DAT"), settings);
    // Replaced by a copy, or written in place: never both, never neither.
    if (error == 0 && !c.inPlace) {
      EXPECT_FALSE(before.untouched());
    }
    if (error != 0) {
      EXPECT_TRUE(before.untouched());
    }
  }
  EXPECT_EQ(copiesIn(dir.path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Branches, FileReplacementBranches,
    testing::Values(
        ReplacementCase{"RenamedOverTheFile", [](const fs::path&, TestFileSystem&) {}, 0, false},
        // A copy would take the place of one name only.
        ReplacementCase{
            "SecondNameWritesInPlace", [](const fs::path&, TestFileSystem&) {}, 0, true, {}, true},
        ReplacementCase{"DirectoryTakingNoNewFileWritesInPlace",
                        [](const fs::path&, TestFileSystem& files) {
                          files.failCall(Op::openFile, support::kAccessDenied, 1);
                        },
                        0, true},
        ReplacementCase{"MetadataThatCannotBeCarriedWritesInPlace",
                        [](const fs::path&, TestFileSystem& files) {
                          files.failCall(Op::copyMetadata, support::kAccessDenied);
                        },
                        0, true},
        // A copy left by a process that is gone is removed; one of a live
        // process (this one's parent) stays.
        ReplacementCase{"CopiesOfAKilledRunAreRemoved",
                        [](const fs::path& d, TestFileSystem&) {
                          writeFile(d / ".CONFIG.DAT.new-999999999-0", Bytes(3, 1));
                        },
                        0, false},
        ReplacementCase{"AFailedCopyLeavesTheFileAsItWas",
                        [](const fs::path&, TestFileSystem& files) {
                          files.failCall(Op::writeAt, support::kWriteFailed);
                        },
                        support::kWriteFailed, false},
        ReplacementCase{"AFailedFlushLeavesTheFileAsItWas",
                        [](const fs::path&, TestFileSystem& files) {
                          files.failCall(Op::syncFile, support::kDataError);
                        },
                        support::kDataError, false},
        ReplacementCase{"AFailedRenameLeavesTheFileAsItWas",
                        [](const fs::path&, TestFileSystem& files) {
                          files.failCall(Op::renameFile, support::kAccessDenied);
                        },
                        support::kAccessDenied, false},
        ReplacementCase{"AFailedWriteInPlaceIsReported",
                        [](const fs::path&, TestFileSystem& files) {
                          files.failCall(Op::writeAt, support::kWriteFailed);
                        },
                        support::kWriteFailed,
                        true,
                        {},
                        true},
        // The name swapped for another file after the file was opened:
        // nothing takes the other file's place.
        ReplacementCase{"ANameSwappedBeforeTheCommitIsRefused",
                        [](const fs::path&, TestFileSystem&) {}, support::kFileSwapped, false,
                        [](const fs::path& d) {
                          writeFile(d / "OTHER.DAT", Bytes(100, 9));
                          std::error_code renamed;
                          fs::rename(d / "OTHER.DAT", d / "CONFIG.DAT", renamed);
                          return !renamed;
                        }}),
    [](const testing::TestParamInfo<ReplacementCase>& info) {
      return std::string(info.param.name);
    });

// A copy of a live process is not this run's to remove.
TEST(FileReplacementCopies, ThoseOfALiveProcessStay) {
  TempDir dir;
  ChangeDirectory here(dir.path());
  writeFile(dir / "CONFIG.DAT", randomBytes(100, 5));
  // This process's own: a copy it may be making.
  std::string live = ".CONFIG.DAT.new-" + std::to_string(support::currentProcessId()) + "-0";
  writeFile(dir / live, Bytes(3, 1));
  support::RecordFile opened;
  opened.assign("CONFIG.DAT");
  opened.openExisting(kRecord);
  support::FileReplacement replacement(support::systemFileSystem());
  replacement.begin(opened.handle(), opened.hostPath());
  replacement.write(Bytes(kRecord, 0x11));
  replacement.commit();
  EXPECT_EQ(support::ioResult(), 0);
  opened.close();
  EXPECT_EQ(copiesIn(dir.path()), std::vector<std::string>{live});
}

}  // namespace
}  // namespace testing_support
