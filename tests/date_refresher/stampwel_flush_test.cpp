// The flush of changed listings in batches: a failing flush anywhere in a
// batch names its listing and ends the run with its error, a listing the
// run did not change is never flushed, and an open that finds no
// descriptor left flushes the batch instead of failing.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "system/dos_errors.h"
#include "system/process.h"
#include "in_process_run.h"
#include "listing_flushes.h"
#include "refresh_dates.h"
#include "run/run.h"
#include "stampwel_fixture.h"
#include "test_file_system.h"

namespace testing_support {
namespace {

namespace fs = std::filesystem;

constexpr std::time_t kFileTime = 1600000000;

// One batch and a few listings more, one entry each. Listing 1 names a file
// that is not there, so the run leaves it as it is: the k-th flush is of
// listing k, or k + 1 from the second on.
struct ManyBases {
  static constexpr std::size_t kUnchanged = 1;
  const std::size_t batch = stampwel::ListingFlushes::batchSizeFor(support::openFileLimit());
  const std::size_t count = batch + 6;
  TempDir host;
  TempDir drive;
  std::vector<Bytes> listings;

  ManyBases() {
    std::vector<Bytes> bases;
    for (std::size_t b = 0; b < count; ++b) {
      auto seed = static_cast<std::uint32_t>(b);
      bases.push_back(makeBase({name(b), name(b), "F:\\"}, seed));
      listings.push_back(makeEntry(name(b) + ".TXT", seed + 1000));
      writeFile(listing(b), listings.back());
      if (b != kUnchanged) makeFile(drive / (name(b) + ".TXT"), kFileTime);
    }
    writeFile(host / "FBASES.DAT", concat(bases));
  }
  static std::string name(std::size_t b) { return "B" + std::to_string(b); }
  fs::path listing(std::size_t b) const { return host / (name(b) + ".DIR"); }
  std::size_t changedListing(std::size_t flush) const {
    return flush < kUnchanged ? flush : flush + 1;
  }
  bool refreshed(std::size_t b) const {
    return dateBytes(readFile(listing(b)), 0) == packedBytes(kFileTime, kTestZoneOffset);
  }
};

class StampwelBatchedFlush : public testing::TestWithParam<int> {
 protected:
  void SetUp() override { support::bindConsole(console_); }
  RunResult run(TestFileSystem& files) {
    ChangeDirectory here(setup_.host.path());
    ScopedEnv drive("DOS_DRIVE_F", setup_.drive.path().string());
    ScopedEnv zone("TZ", kTestZone);
    tzset();
    testing::internal::CaptureStderr();
    RunResult result =
        runInProcess([&] { stampwel::refreshDates(files, static_cast<unsigned>(GetParam())); });
    notes_ = testing::internal::GetCapturedStderr();
    return result;
  }
  ManyBases setup_;
  ScriptedConsole console_;
  std::string notes_;
};

INSTANTIATE_TEST_SUITE_P(Jobs, StampwelBatchedFlush, testing::Values(1, 4),
                         [](const testing::TestParamInfo<int>& info) {
                           return "jobs" + std::to_string(info.param);
                         });

TEST_P(StampwelBatchedFlush, FlushesEachChangedListingOnceAndNoOther) {
  TestFileSystem files;
  RunResult result = run(files);
  ASSERT_EQ(result.status, 0) << result.report << notes_;
  const int changed = static_cast<int>(setup_.count - 1);
  EXPECT_EQ(files.calls(Op::syncFile), changed);
  EXPECT_EQ(files.calls(Op::startWriteBack), changed);
  // Each write-back is started as its listing closes, the flushes come in
  // a batch after the batch's last listing closes.
  std::vector<Op> order;
  for (Op op : files.history())
    if (op == Op::syncFile || op == Op::startWriteBack) order.push_back(op);
  std::vector<Op> expected(setup_.batch, Op::startWriteBack);
  expected.resize(2 * setup_.batch, Op::syncFile);
  ASSERT_GE(order.size(), expected.size());
  EXPECT_EQ(std::vector<Op>(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(expected.size())),
            expected);
  for (std::size_t b = 0; b < setup_.count; ++b)
    EXPECT_EQ(setup_.refreshed(b), b != ManyBases::kUnchanged) << b;
  EXPECT_TRUE(readFile(setup_.listing(ManyBases::kUnchanged)) == setup_.listings[ManyBases::kUnchanged]);

  // Run again: every listing holds its dates, none is flushed.
  TestFileSystem again;
  ASSERT_EQ(run(again).status, 0);
  EXPECT_EQ(again.calls(Op::syncFile), 0);
  EXPECT_EQ(again.calls(Op::startWriteBack), 0);
}

TEST_P(StampwelBatchedFlush, AFailingFlushNamesItsListingAndEndsTheRun) {
  const std::size_t batch = setup_.batch;
  struct Case {
    const char* what;
    std::size_t flush;  // which flush of the run fails
    bool endOfRun;      // in the last batch, flushed at the run's end
  };
  const Case cases[] = {{"first of a batch", 0, false},
                        {"middle of a batch", batch / 2, false},
                        {"last of a batch", batch - 1, false},
                        {"last of the run", setup_.count - 2, true}};
  for (const Case& c : cases) {
    for (std::size_t b = 0; b < setup_.count; ++b) writeFile(setup_.listing(b), setup_.listings[b]);
    TestFileSystem files;
    files.failCall(Op::syncFile, support::kDriveNotReady, static_cast<int>(c.flush));
    RunResult result = run(files);
    EXPECT_EQ(result.status, support::kDriveNotReady) << c.what;
    EXPECT_TRUE(std::regex_match(result.report, std::regex("Runtime error " + std::to_string(support::kDriveNotReady) + " at .*\r\n")))
        << c.what << ": " << result.report;
    std::string listing = ManyBases::name(setup_.changedListing(c.flush)) + ".DIR";
    EXPECT_TRUE(std::regex_search(notes_, std::regex("cannot flush listing " + listing + " \\(")))
        << c.what << ": " << notes_;
    // The flush of a batch comes before any later base is handled.
    if (!c.endOfRun) {
      EXPECT_FALSE(setup_.refreshed(batch + 1)) << c.what;
    }
    // No flush after the failed one.
    EXPECT_EQ(files.calls(Op::syncFile), static_cast<int>(c.flush) + 1) << c.what;
  }
}

TEST_P(StampwelBatchedFlush, NoDescriptorLeftFlushesTheBatchEarly) {
  // Opens: FBASES.DAT, then B0, B1, B2...: the open of B3 finds none left,
  // with B0 and B2 held (B1 unchanged).
  TestFileSystem files;
  files.failCall(Op::openFile, support::kTooManyOpenFiles, 4);
  RunResult result = run(files);
  ASSERT_EQ(result.status, 0) << result.report << notes_;
  for (std::size_t b = 0; b < setup_.count; ++b)
    EXPECT_EQ(setup_.refreshed(b), b != ManyBases::kUnchanged) << b;
  int opens = 0;
  int flushesBeforeB3 = -1;
  int flushes = 0;
  for (Op op : files.history()) {
    if (op == Op::syncFile) ++flushes;
    if (op == Op::openFile && ++opens == 6) flushesBeforeB3 = flushes;  // B3's second try
  }
  EXPECT_EQ(flushesBeforeB3, 2);
  EXPECT_EQ(flushes, static_cast<int>(setup_.count - 1));

  // With nothing held there is nothing to free: the open fails as before.
  TestFileSystem none;
  none.failCall(Op::openFile, support::kTooManyOpenFiles, 1);
  result = run(none);
  EXPECT_EQ(result.status, support::kTooManyOpenFiles);
  EXPECT_EQ(none.calls(Op::syncFile), 0);
}

TEST(ListingFlushes, HoldsNoMoreThanASixteenthOfTheOpenFileLimit) {
  EXPECT_EQ(stampwel::ListingFlushes::batchSizeFor(1u << 20), 64u);
  EXPECT_EQ(stampwel::ListingFlushes::batchSizeFor(1024), 64u);
  EXPECT_EQ(stampwel::ListingFlushes::batchSizeFor(256), 16u);
  EXPECT_EQ(stampwel::ListingFlushes::batchSizeFor(8), 1u);
}

}  // namespace
}  // namespace testing_support
