// The one rule for a name stored in another case than the disk has it.
#include <gtest/gtest.h>

#include "folded_names.h"

namespace testing_support {
namespace {

using support::FoldedNameIndex;

TEST(FoldedNameIndex, TheExactNameElseTheSmallestThatFoldsAlike) {
  const std::vector<std::string> names = {"read.me", "Read.Me", "READ.ME", "other", "Zeta",
                                          "ZETA",    "b\xe9",   "B\xc9"};
  FoldedNameIndex index(names);
  struct Case {
    std::string stored;
    std::size_t expected;
  };
  const std::vector<Case> cases = {
      {"Read.Me", 1},                   // exact, among variants
      {"READ.ME", 2},                   // exact
      {"rEAD.me", 2},                   // no exact: "READ.ME" is the byte-wise smallest
      {"OTHER", 3},                     // one name folds alike
      {"other", 3},                     // exact, no variants
      {"zeta", 5},                      // "ZETA" < "Zeta"
      {"B\xe9", 6},                      // only ASCII letters fold: not to "B\xc9"
      {"b\xc9", 7},
      {"read.m", FoldedNameIndex::kNone},
      {"", FoldedNameIndex::kNone},
  };
  for (const Case& c : cases) EXPECT_EQ(index.find(c.stored), c.expected) << c.stored;
}

TEST(FoldedNameIndex, ManyNamesEachFoundAndNoneInvented) {
  std::vector<std::string> names;
  for (int i = 0; i < 5000; ++i) names.push_back("file" + std::to_string(i) + ".txt");
  FoldedNameIndex index(names);
  for (int i = 0; i < 5000; ++i)
    ASSERT_EQ(index.find("FILE" + std::to_string(i) + ".TXT"), static_cast<std::size_t>(i));
  EXPECT_EQ(index.find("FILE5000.TXT"), FoldedNameIndex::kNone);
  EXPECT_EQ(FoldedNameIndex().find("x"), FoldedNameIndex::kNone);
  EXPECT_EQ(FoldedNameIndex(std::vector<std::string>{}).find("x"), FoldedNameIndex::kNone);
}

}  // namespace
}  // namespace testing_support
