// Which entries a changed name sends back to the rule for one entry: every
// one that could name it, by any of the ways a lookup finds a file.
#include <gtest/gtest.h>

#include "watch_writer.h"

namespace testing_support {
namespace {

TEST(WatchChangedNames, ReachEveryEntryThatCouldNameThem) {
  struct Row {
    const char* stored;  // code page 437
    const char* changed; // as the disk spells it
    bool could;
  };
  const Row rows[] = {
      {"README.TXT", "README.TXT", true},
      {"README.TXT", "readme.txt", true},        // folded
      {"A*.ZIP", "abc.zip", true},               // a wildcard
      {"A?C.ZIP", "ABC.ZIP", true},
      {"A?C.ZIP", "ABBC.ZIP", false},
      {"CAF\x82.TXT", "caf\xc3\xa9.txt", true},  // a national letter, folded
      {"CAF\x82.TXT", "cafe.txt", false},
      {"SUB\\FILE.TXT", "OTHER.TXT", true},      // a directory of its own: always
      {"README.TXT", "README.TX", false},
      {"README.TXT", ".README.TXT", false},
  };
  for (const Row& row : rows)
    EXPECT_EQ(stampwel::couldName(row.stored, {{"/d", row.changed}}), row.could)
        << row.stored << " / " << row.changed;
  EXPECT_TRUE(stampwel::couldName("B.TXT", {{"/d", "A.TXT"}, {"/d", "b.txt"}}));
  EXPECT_FALSE(stampwel::couldName("B.TXT", {}));
}

}  // namespace
}  // namespace testing_support
