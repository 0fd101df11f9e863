// The one rule for a name stored in another case than the disk has it.
#include <gtest/gtest.h>

#include "text/code_page_437.h"
#include "text/folded_names.h"

namespace testing_support {
namespace {

using support::FoldedNameIndex;

// What the index finds for a stored name on a file system whose names are
// bytes (POSIX: spelt as stored) and on one whose names are text (Windows:
// spelt as the UTF-8 of its code page 437 text).
struct Found {
  std::size_t namesAreBytes, namesAreText;
  bool operator==(const Found&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Found& f) {
  return os << "{bytes " << f.namesAreBytes << ", text " << f.namesAreText << "}";
}
Found both(std::size_t index) { return {index, index}; }
Found findSpelt(const std::vector<std::string>& names, const std::string& stored) {
  FoldedNameIndex index(names);
  std::string text;
  support::appendCodePage437AsUtf8(text, stored);
  return {index.find(stored, stored), index.find(stored, text)};
}

TEST(FoldedNameIndex, TheExactNameElseTheSmallestThatFoldsAlike) {
  const std::vector<std::string> names = {"read.me", "Read.Me", "READ.ME", "other", "Zeta",
                                          "ZETA",    "b\xe9",   "B\xc9"};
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
  for (const Case& c : cases) EXPECT_EQ(findSpelt(names, c.stored), both(c.expected)) << c.stored;
}

TEST(FoldedNameIndex, ManyNamesEachFoundAndNoneInvented) {
  std::vector<std::string> names;
  for (int i = 0; i < 5000; ++i) names.push_back("file" + std::to_string(i) + ".txt");
  FoldedNameIndex index(names);
  for (int i = 0; i < 5000; ++i) {
    std::string stored = "FILE" + std::to_string(i) + ".TXT";
    ASSERT_EQ(index.find(stored, stored), static_cast<std::size_t>(i));
  }
  EXPECT_EQ(index.find("FILE5000.TXT", "FILE5000.TXT"), FoldedNameIndex::kNone);
  EXPECT_EQ(FoldedNameIndex().find("x", "x"), FoldedNameIndex::kNone);
  EXPECT_EQ(findSpelt({}, "x"), both(FoldedNameIndex::kNone));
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
    Found expected;
  };
  const std::vector<Case> cases = {
      // Where names are text, the stored name's own spelling is first.
      {"the same bytes first", {nfd, nfc, raw}, {2, 1}},
      {"then the same text, NFC or NFD alike: the smallest", {lower, nfc, nfd}, {2, 1}},
      {"then text that folds alike", {"R\u00c8SUM\u00c8.TXT", lower}, both(1)},
      {"the smallest that folds alike", {lower, nfdLower}, both(1)},
      {"a name not UTF-8 reads as code page 437", {"r\x82sum\x82.txt"}, both(0)},
      {"Latin-1 bytes are not code page 437", {"R\xc9SUM\xc9.TXT"}, both(FoldedNameIndex::kNone)},
      {"a letter and its mark are not the letter", {"RE\u0301SUME.TXT"},
       both(FoldedNameIndex::kNone)},
  };
  for (const Case& c : cases) EXPECT_EQ(findSpelt(c.names, stored), c.expected) << c.what;

  // Byte-wise ASCII folding is the last resort: found before, still found.
  const std::vector<std::string> utf8 = {"\u00c9t\u00c9.txt"};
  EXPECT_EQ(findSpelt(utf8, "\xc3\x89T\xc3\x89.TXT"), both(0));
  // A pure-ASCII name keeps to the ASCII rule: the Kelvin sign and the long s
  // fold to k and s, but not for it.
  const std::vector<std::string> foldToAscii = {"\u212a.txt", "\u017f.txt"};
  EXPECT_EQ(findSpelt(foldToAscii, "K.TXT"), both(FoldedNameIndex::kNone));
  EXPECT_EQ(findSpelt(foldToAscii, "S.TXT"), both(FoldedNameIndex::kNone));
  // sharp s folds only to itself; the capital sharp s folds to it.
  const std::vector<std::string> sharp = {"strasse", "STRA\u1e9eE"};
  EXPECT_EQ(findSpelt(sharp, "stra\xe1" "e"), both(1));
}

}  // namespace
}  // namespace testing_support
