// A temporary file is removed by its owner unless released, and one whose
// path cannot be registered for a dying process's clean-up is never made.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "system/dos_errors.h"
#include "fixtures.h"
#include "files/temporary_file.h"

namespace testing_support {
namespace {

// create appends a number to the prefix it is given, so in an empty directory "kept-" becomes
// "kept-0". After release the object answers false to exists() although its file stays on disk,
// and its destructor then leaves that file alone.
TEST(TemporaryFile, RemovedAtItsEndUnlessReleased) {
  TempDir dir;
  std::string kept;
  {
    support::TemporaryFile thrown(support::systemFileSystem());
    support::TemporaryFile released(support::systemFileSystem());
    ASSERT_EQ(thrown.create((dir / "thrown-").string(), support::OpenMode::createExclusive), 0);
    ASSERT_EQ(released.create((dir / "kept-").string(), support::OpenMode::createPrivate), 0);
    kept = released.path();
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"kept-0", "thrown-0"}));
    released.release();
    EXPECT_FALSE(released.exists());
  }
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"kept-0"});
}

TEST(TemporaryFile, OneThatCannotBeRegisteredIsNeverMade) {
  TempDir dir;
  std::vector<std::unique_ptr<support::TemporaryFile>> held;
  std::uint16_t error = 0;
  // Every object stays in held, so registrations pile up until create reports an error. The limit
  // of 100 ends the loop if none comes.
  while (error == 0 && held.size() < 100) {
    held.push_back(std::make_unique<support::TemporaryFile>(support::systemFileSystem()));
    error = held.back()->create((dir / ("copy" + std::to_string(held.size()) + "-")).string(),
                                support::OpenMode::createExclusive);
  }
  EXPECT_EQ(error, support::kTooManyOpenFiles);
  // The refused object is in held too but made no file: were the fifth create refused, held would
  // have 5 entries and the directory 4 names.
  EXPECT_EQ(namesIn(dir.path()).size(), held.size() - 1);  // every slot holds one
  // This must come before the long path is tried: that is expected to give the same error, which
  // slots still taken would also explain.
  held.clear();
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{});

  support::TemporaryFile tooLong(support::systemFileSystem());
  EXPECT_EQ(tooLong.create((dir / std::string(5000, 'x')).string(),
                           support::OpenMode::createExclusive),
            support::kTooManyOpenFiles);
  EXPECT_FALSE(tooLong.exists());
}

}  // namespace
}  // namespace testing_support
