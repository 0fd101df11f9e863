// Which entries a changed name sends back to the rule for one entry: every
// one that could name it, by any of the ways a lookup finds a file.
#include <gtest/gtest.h>

#include <random>

#include "fixtures.h"
#include "stampwel_fixture.h"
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
    // The quick look never passes by a name that could name one.
    std::vector<stampwel::ChangedName> one = {{"/d", row.changed}};
    for (const auto* names : {&one, &many}) {
      if (row.could) {
        EXPECT_TRUE(stampwel::ChangedNameIndex(*names).mayName(row.stored)) << row.stored;
      }
    }
  }
  EXPECT_FALSE(stampwel::ChangedNameIndex(others).mayName("README.TXT"));
  EXPECT_TRUE(stampwel::couldName("B.TXT", {{"/d", "A.TXT"}, {"/d", "b.txt"}}));
  EXPECT_FALSE(stampwel::couldName("B.TXT", {}));

}

// A listing's names read once give the same entries for any changed names
// as asking every entry: exact, folded, wildcards, national letters and
// names with a directory of their own among them.
TEST(WatchChangedNames, AListingsNamesReadOnceGiveWhatAskingEveryEntryGives) {
  const std::vector<std::string> stored = {"README.TXT", "readme.txt", "A*.ZIP", "SUB\\X.TXT",
                                           "CAF\x82.TXT", "K.TXT", "GAME.ZIP", "B?.TXT", "ONE.TXT"};
  const std::vector<std::string> disk = {"README.TXT", "readme.TXT", "abc.zip", "X.TXT",
                                         "caf\xc3\xa9.txt", "\xe2\x84\xaa.txt", "game.zip",
                                         "B1.TXT", "TWO.TXT"};
  std::mt19937 random(27);
  std::vector<Bytes> entries;
  for (int i = 0; i < 3000; ++i)
    entries.push_back(makeEntry(stored[random() % stored.size()], static_cast<std::uint32_t>(i)));
  TempDir dir;
  writeFile(dir / "L.DIR", concat(entries));
  support::RecordFile listing(support::systemFileSystem());
  listing.assign((dir / "L.DIR").string());
  listing.openExisting(stampwel::ListingEntry::kSize);
  ASSERT_EQ(support::ioResult(), 0);
  listing.mapWhole();
  stampwel::ListingNames names;
  ASSERT_TRUE(names.read(listing, listing.count()));
  for (int round = 0; round < 50; ++round) {
    std::vector<stampwel::ChangedName> changed;
    for (int n = 1 + static_cast<int>(random() % 12); n > 0; --n)
      changed.push_back({"/d", disk[random() % disk.size()]});
    stampwel::ChangedNameIndex index(changed);
    EXPECT_EQ(names.entriesNaming(listing, index),
              stampwel::entriesNaming(listing, listing.count(), index))
        << "round " << round;
  }
  listing.close();
}

}  // namespace
}  // namespace testing_support
