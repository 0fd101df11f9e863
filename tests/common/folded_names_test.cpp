// The one rule for a name stored in another case than the disk has it.
#include <gtest/gtest.h>

#include "folded_names.h"

namespace testing_support {
namespace {

using support::FoldedNameIndex;

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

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

// The steps in order, each over names that a later step would also take
// and that are byte-wise smaller: the earlier step still wins.
TEST(FoldedNameIndex, NationalLettersStepByStep) {
  const std::string stored = "R\x90SUM\x90.TXT";  // RÉSUMÉ.TXT in code page 437
  const std::string raw = stored, nfc = "R\u00c9SUM\u00c9.TXT", nfd = "RE\u0301SUME\u0301.TXT",
                    lower = "r\u00e9sum\u00e9.txt", nfdLower = "RE\u0301SUME\u0301.txt";
  struct Case {
    const char* what;
    std::vector<std::string> names;
    std::size_t expected;
  };
  const std::vector<Case> cases = {
      // Windows names are text: there the stored name's own spelling is first.
      {"the same bytes first", {nfd, nfc, raw}, kWindows ? 1u : 2u},
      {"then the same text, NFC or NFD alike: the smallest", {lower, nfc, nfd}, kWindows ? 1u : 2u},
      {"then text that folds alike", {"R\u00c8SUM\u00c8.TXT", lower}, 1},
      {"the smallest that folds alike", {lower, nfdLower}, 1},
      {"a name not UTF-8 reads as code page 437", {"r\x82sum\x82.txt"}, 0},
      {"Latin-1 bytes are not code page 437", {"R\xc9SUM\xc9.TXT"}, FoldedNameIndex::kNone},
      {"a letter and its mark are not the letter", {"RE\u0301SUME.TXT"}, FoldedNameIndex::kNone},
  };
  for (const Case& c : cases) EXPECT_EQ(FoldedNameIndex(c.names).find(stored), c.expected) << c.what;

  // Byte-wise ASCII folding is the last resort: found before, still found.
  const std::vector<std::string> utf8 = {"\u00c9t\u00c9.txt"};
  EXPECT_EQ(FoldedNameIndex(utf8).find("\xc3\x89T\xc3\x89.TXT"), 0u);
  // A pure-ASCII name keeps to the ASCII rule: the Kelvin sign and the long s
  // fold to k and s, but not for it.
  const std::vector<std::string> foldToAscii = {"\u212a.txt", "\u017f.txt"};
  EXPECT_EQ(FoldedNameIndex(foldToAscii).find("K.TXT"), FoldedNameIndex::kNone);
  EXPECT_EQ(FoldedNameIndex(foldToAscii).find("S.TXT"), FoldedNameIndex::kNone);
  // sharp s folds only to itself; the capital sharp s folds to it.
  const std::vector<std::string> sharp = {"strasse", "STRA\u1e9eE"};
  EXPECT_EQ(FoldedNameIndex(sharp).find("stra\xe1" "e"), 1u);
}

}  // namespace
}  // namespace testing_support
