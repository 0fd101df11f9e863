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
      {"CAF\x82.TXT", "caf\x82.txt", true},    // the stored bytes themselves on disk
      {"CAF\xc3\xa9.TXT", "caf\xc3\xa9.txt", true},  // the same bytes, read as UTF-8 on disk
      {"K.TXT", "\xe2\x84\xaa.txt", true},     // a Kelvin sign folds to k
      {"CAF\x82.TXT", "CAF\xc3\xa8.TXT", false},
  };
  // Each alone, and among more names than are matched one by one.
  std::vector<stampwel::ChangedName> others;
  for (int i = 0; i < 20; ++i) others.push_back({"/d", "OTHER" + std::to_string(i) + ".TXT"});
  for (const Row& row : rows) {
    EXPECT_EQ(stampwel::couldName(row.stored, {{"/d", row.changed}}), row.could)
        << row.stored << " / " << row.changed;
    std::vector<stampwel::ChangedName> many = others;
    many.push_back({"/d", row.changed});
    EXPECT_EQ(stampwel::couldName(row.stored, many), row.could)
        << row.stored << " / " << row.changed << " among many";
  }
  EXPECT_TRUE(stampwel::couldName("B.TXT", {{"/d", "A.TXT"}, {"/d", "b.txt"}}));
  EXPECT_FALSE(stampwel::couldName("B.TXT", {}));

}

}  // namespace
}  // namespace testing_support
