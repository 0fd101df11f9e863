// Files of fixed-size records: counts, end tests, positions and the pending
// error number of each operation.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <utility>

#include "system/dos_errors.h"
#include "file_access.h"
#include "files/file_failure.h"
#include "files/file_replacement.h"
#include "fixtures.h"
#include "files/record_file.h"
#include "run/run.h"
#include "test_file_system.h"
#include "text/short_string.h"

namespace testing_support {
namespace {

using support::RecordFile;

// Runs record files through opening, reading, writing, seeking and closing on real files in a
// temporary directory, and checks the error number left pending, the record count, the position
// and the end test. Operations return no error themselves; support::ioResult hands it over
// afterwards, so it must be asked after the step it belongs to. Later tests cover which stored
// names open and with what error, the replacement of a file through support::FileReplacement, and
// the length limits of short strings.
enum class Do { open, read, write, seekBack, close };

// A step written without a number must succeed, as the error defaults to 0.
struct Step {
  Do action;
  std::uint16_t error = 0;  // the pending error number it must leave
};

// The steps run in order on one RecordFile, starting before it is opened; a row that leaves out
// Do::open tests an unopened file.
struct RecordCase {
  const char* name;
  std::size_t fileSize;
  std::uint16_t recordSize;
  std::vector<Step> steps;
  std::uint32_t count;     // after the steps
  std::uint32_t position;  // after the steps
  bool atEnd;              // after the steps
};
std::ostream& operator<<(std::ostream& os, const RecordCase& c) { return os << c.name; }

class RecordFileCases : public testing::TestWithParam<RecordCase> {};

TEST_P(RecordFileCases, CountPositionAndEnd) {
  const RecordCase& c = GetParam();
  TempDir dir;
  ChangeDirectory here(dir.path());
  Bytes original = randomBytes(c.fileSize, 3);
  writeFile(dir / "DATA.DAT", original);
  RecordFile file;
  file.assign("DATA.DAT");
  // One record long, as readRecord fills it and writeRecord below takes a whole record.
  Bytes buffer(c.recordSize);
  Bytes written(c.recordSize, 0xAA);
  // Takes away an error that may still be pending, so the first step is judged by its own.
  support::ioResult();
  for (const Step& step : c.steps) {
    switch (step.action) {
      case Do::open: file.openExisting(c.recordSize); break;
      case Do::read: file.readRecord(buffer); break;
      case Do::write: file.writeRecord(written); break;
      // After one read the position is 1, so this goes to record 0, and the write that follows
      // leaves the position at 1 again.
      case Do::seekBack: file.seek(file.position() - 1); break;
      case Do::close: file.close(); break;
    }
    // The step's index comes from its address, which works because the loop holds a reference into
    // c.steps and not a copy.
    EXPECT_EQ(support::ioResult(), step.error) << "step " << (&step - c.steps.data());
  }
  // Asked on closed files too, where the rows expect count 0, position 0 and the end reached.
  EXPECT_EQ(file.count(), c.count);
  EXPECT_EQ(file.position(), c.position);
  EXPECT_EQ(file.atEnd(), c.atEnd);
}

// Error 100 is expected from a read with no whole record left, 103 from an operation on a file
// that is not open. In TrailingPartialRecord, 127 bytes are 2 * 60 + 7: the count is 2, but 7
// bytes remain after the second record, so atEnd stays false while the next read fails and leaves
// the position at 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordFileCases,
    testing::Values(
        RecordCase{"EmptyFile", 0, 60, {{Do::open}, {Do::read, 100}}, 0, 0, true},
        // 2 whole records and 7 bytes: not at end after the second record.
        RecordCase{"TrailingPartialRecord", 127, 60,
                   {{Do::open}, {Do::read}, {Do::read}, {Do::read, 100}}, 2, 2, false},
        RecordCase{"SeekBackAndRewrite", 120, 60, {{Do::open}, {Do::read}, {Do::seekBack}, {Do::write}},
                   2, 1, false},
        RecordCase{"WriteAtEndGrowsTheFile", 60, 60, {{Do::open}, {Do::read}, {Do::write}}, 2, 2,
                   true},
        RecordCase{"NotOpen", 120, 60,
                   {{Do::read, 103}, {Do::write, 103}, {Do::seekBack, 103}, {Do::close, 103}}, 0, 0,
                   true},
        RecordCase{"ClosedAfterUse", 120, 60, {{Do::open}, {Do::close}, {Do::read, 103}}, 0, 0,
                   true}),
    [](const testing::TestParamInfo<RecordCase>& info) { return info.param.name; });

// Two reads leave the position at 2, and seeking to 1 puts the write over the second record, bytes
// 60 to 119. The whole file is compared, so a write that strays into a neighbouring record shows.
TEST(RecordFile, SeekBackAndRewriteReplacesTheRecordJustRead) {
  TempDir dir;
  ChangeDirectory here(dir.path());
  Bytes original = randomBytes(60 * 3, 4);
  writeFile(dir / "DATA.DAT", original);
  RecordFile file;
  file.assign("DATA.DAT");
  file.openExisting(60);
  Bytes record(60);
  file.readRecord(record);
  file.readRecord(record);
  // Flipping every bit makes the byte differ whatever its random value was.
  record[5] ^= 0xFF;
  file.seek(file.position() - 1);
  file.writeRecord(record);
  // Closed before the file is read back, so nothing written can still be waiting in the
  // RecordFile.
  file.close();
  ASSERT_EQ(support::ioResult(), 0);
  Bytes expected = original;
  // Byte 5 of the second record is byte 60 + 5 of the file.
  expected[65] ^= 0xFF;
  EXPECT_EQ(readFile(dir / "DATA.DAT"), expected);
}

// A size the system tells that is larger than it can address in memory
// (past 4 GiB for a 32-bit size_t): the file is never mapped as a part of
// itself cut to the low bits of its size, and every record is still read
// and written where it is.
TEST(RecordFile, ASizePastWhatMemoryAddressesIsNeverCutShort) {
  constexpr std::int64_t k4GiB = std::int64_t{1} << 32;
  for (std::int64_t claimed : {k4GiB + 2 * 60, 32 * k4GiB + 60}) {
    SCOPED_TRACE(claimed);
    TempDir dir;
    ChangeDirectory here(dir.path());
    Bytes original = randomBytes(60 * 3, 6);
    writeFile(dir / "DATA.DAT", original);
    TestFileSystem fs;
    fs.claimedSize = claimed;
    RecordFile file(fs);
    file.assign("DATA.DAT");
    file.openExisting(60);
    file.mapWhole();
    if (!std::in_range<std::size_t>(claimed)) {
      EXPECT_FALSE(file.isMapped());
    }
    EXPECT_EQ(file.count(), static_cast<std::uint32_t>(claimed / 60));
    Bytes record(60);
    file.seek(2);
    file.readRecord(record);
    EXPECT_EQ(record, Bytes(original.begin() + 120, original.end()));
    file.seek(1);
    file.writeRecordPart(5, Bytes{0xAB});
    ASSERT_EQ(support::ioResult(), 0);
#ifndef __SANITIZE_THREAD__
    // Past the file's true end, on another page. (ThreadSanitizer does not
    // let the view's guard catch the fault: the process ends there.)
    file.seek(100);
    file.readRecord(record);
    EXPECT_EQ(support::ioResult(), support::kReadPastEnd);
#endif
    file.close();
    ASSERT_EQ(support::ioResult(), 0);
    Bytes expected = original;
    expected[65] = 0xAB;
    EXPECT_EQ(readFile(dir / "DATA.DAT"), expected);
  }
}

// An error of 0 also means that the file must be open afterwards; any other number means that it
// must not.
struct OpenCase {
  const char* name;
  std::string storedName;
  std::uint16_t error;
  bool needsAttributes = false;  // the case is about user.DOSATTRIB
};
std::ostream& operator<<(std::ostream& os, const OpenCase& c) { return os << c.name; }

class RecordFileOpening : public testing::TestWithParam<OpenCase> {};

TEST_P(RecordFileOpening, GivesTheErrorNumberOfTheFailure) {
  const OpenCase& c = GetParam();
  TempDir dir;
  ChangeDirectory here(dir.path());
  std::filesystem::create_directories(dir / "SUB");
  writeFile(dir / "SUB" / "FILE.DAT", randomBytes(10, 1));
  writeFile(dir / "READONLY.DAT", randomBytes(10, 1));
  makeReadOnly(dir / "READONLY.DAT");
  // "SUB\" and 75 letters make exactly 79 characters. The NameCutAt79 row stores 4 + 75 + 11 = 90,
  // and cutting off the last 11 gives this name.
  writeFile(dir / "SUB" / std::string(75, 'N'), randomBytes(10, 1));
  writeFile(dir / "DOSRO.DAT", randomBytes(10, 1));
  writeFile(dir / "DOSHIDE.DAT", randomBytes(10, 1));
  // Only the rows that need the attributes are skipped when either cannot be set. "0x21" holds
  // archive and read-only, "0x6" hidden and system. The second value contains zero bytes, so its
  // length of 7 is given; without it the string would end after "0x6".
  if (c.needsAttributes && !(setDosAttrib(dir / "DOSRO.DAT", "0x21") &&
                             setDosAttrib(dir / "DOSHIDE.DAT", std::string("0x6\0\x04\0\x01", 7))))
    GTEST_SKIP() << kNoUserAttributes;
  RecordFile file;
  file.assign(c.storedName);
  file.openExisting(10);
  EXPECT_EQ(support::ioResult(), c.error);
  EXPECT_EQ(file.isOpen(), c.error == 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecordFileOpening,
    testing::Values(OpenCase{"Found", "SUB\\FILE.DAT", 0},
                    OpenCase{"FoundInAnotherCase", "sub\\file.dat", 0},
                    OpenCase{"MissingFile", "SUB\\NONE.DAT", support::kFileNotFound},
                    OpenCase{"MissingDirectory", "NONE\\FILE.DAT", support::kPathNotFound},
                    OpenCase{"FileUsedAsDirectory", "SUB\\FILE.DAT\\X", support::kPathNotFound},
                    OpenCase{"ReadOnlyEvenForRoot", "READONLY.DAT", support::kAccessDenied},
                    OpenCase{"Directory", "SUB", support::kNotRegularFile},
                    OpenCase{"ReadOnlyAttribute", "DOSRO.DAT", support::kAccessDenied, true},
                    // Hidden and system keep a file from a listing's lookup,
                    // not from being opened by its name.
                    OpenCase{"HiddenAndSystemAttributesOpen", "doshide.dat", 0, true},
                    OpenCase{"ZeroByteEndsTheName", std::string("SUB\\FILE.DAT\0junk", 17), 0},
                    // A 90-character name is used as its first 79.
                    OpenCase{"NameCutAt79", "SUB\\" + std::string(75, 'N') + std::string(11, 'X'),
                             0}),
    [](const testing::TestParamInfo<OpenCase>& info) { return info.param.name; });

TEST(RecordFile, ReplacementKeepsTheRestOwnerAndPermissions) {
  TempDir dir;
  ChangeDirectory here(dir.path());
  Bytes original = randomBytes(100, 5);
  writeFile(dir / "CONFIG.DAT", original);
  setUnusualSettings(dir / "CONFIG.DAT", 0604);
  unsigned settings = keptSettingsOf(dir / "CONFIG.DAT");
  RecordFile opened;
  opened.assign("CONFIG.DAT");
  opened.openExisting(40);
  ASSERT_EQ(support::ioResult(), 0);
  support::FileReplacement file(support::systemFileSystem());
  file.begin(opened.handle(), opened.hostPath());
  Bytes record(40, 0x11);
  file.write(record);
  EXPECT_EQ(readFile(dir / "CONFIG.DAT"), original);  // untouched until the commit
  file.commit();
  ASSERT_EQ(support::ioResult(), 0);
  opened.close();
  ASSERT_EQ(support::ioResult(), 0);
  Bytes expected = original;
  std::fill_n(expected.begin(), 40, 0x11);
  EXPECT_EQ(readFile(dir / "CONFIG.DAT"), expected);
  EXPECT_EQ(keptSettingsOf(dir / "CONFIG.DAT"), settings);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// Another user who may write the directory moves the file read away and
// puts another under its name before the replacement takes the name.
TEST(RecordFile, ReplacementOfANameSwappedSinceTheReadChangesNothing) {
  TempDir dir;
  ChangeDirectory here(dir.path());
  Bytes original = randomBytes(100, 5);
  Bytes planted = randomBytes(100, 6);
  writeFile(dir / "CONFIG.DAT", original);
  RecordFile opened;
  opened.assign("CONFIG.DAT");
  opened.openExisting(40);
  ASSERT_EQ(support::ioResult(), 0);
  support::FileReplacement file(support::systemFileSystem());
  file.begin(opened.handle(), opened.hostPath());
  file.write(Bytes(40, 0x11));
  ASSERT_EQ(support::ioResult(), 0);
  std::filesystem::rename(dir / "CONFIG.DAT", dir / "MOVED.DAT");
  writeFile(dir / "CONFIG.DAT", planted);
  file.commit();
  EXPECT_EQ(support::ioResult(), support::kFileSwapped);
  opened.close();
  EXPECT_EQ(readFile(dir / "CONFIG.DAT"), planted);
  EXPECT_EQ(readFile(dir / "MOVED.DAT"), original);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}

// The copy kept where it could not take the file's place is named as paths
// are shown: a C1 control in the directory's name is not written out.
TEST(RecordFile, ACopyThatCannotTakeTheFilesPlaceIsNamedAsPathsAreShown) {
  TempDir top;
  std::filesystem::path dir = top.path() / utf8Path("HOST\xc2\x9b[2J");
  std::filesystem::create_directory(dir);
  ChangeDirectory here(dir);
  writeFile(dir / "CONFIG.DAT", randomBytes(100, 5));
  RecordFile opened;
  opened.assign("CONFIG.DAT");
  opened.openExisting(40);
  ASSERT_EQ(support::ioResult(), 0);
  TestFileSystem files;
  files.strandRenames(10, false, support::kAccessDenied);
  support::FileReplacement file(files);
  file.begin(opened.handle(), opened.hostPath());
  file.write(Bytes(40, 0x11));
  testing::internal::CaptureStderr();
  file.commit();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(support::ioResult(), support::kAccessDenied);
  opened.close();
  std::string target;
  ASSERT_EQ(support::systemFileSystem().canonicalPath("CONFIG.DAT", target), 0);
  std::string shown = support::hostPathOnStandardError(target);
  ASSERT_NE(shown, target);
  EXPECT_NE(err.find("into the place of " + shown + " "), std::string::npos) << err;
  EXPECT_EQ(err.find(target), std::string::npos) << err;
  EXPECT_EQ(err.find("\x9b"), std::string::npos) << err;
}

// 250 + 10 would be 260 characters; 5 of the added ones fit, and the rest are dropped without an
// error.
TEST(ShortString, JoiningKeepsTheFirst255Characters) {
  support::WorkString joined(std::string(250, 'a'));
  joined.append(std::string(10, 'b'));
  EXPECT_EQ(joined.view(), std::string(250, 'a') + std::string(5, 'b'));
}

// The field has 41 bytes, one for the length and 40 for characters. A stored length of 200 must be
// held to those 40, or text() would read past the field.
TEST(ShortString, FieldWithLengthPastItsRoomShowsTheWholeRoom) {
  Bytes field = randomBytes(41, 2);
  field[0] = 200;
  support::ShortStringField path(field);
  EXPECT_EQ(path.text().size(), 40u);
  // Positions count from 1, as the length byte takes place 0. In a path such as "C:\X" position 1
  // is therefore the drive letter.
  path.setCharAt(1, 'D');
  EXPECT_EQ(field[0], 200);  // the length byte is never touched
  EXPECT_EQ(field[1], 'D');
}

}  // namespace
}  // namespace testing_support
