// The Unicode work behind name matching: UTF-8 decoding, composition, folding.
#include <gtest/gtest.h>

#include "text/code_page_437.h"
#include "text/unicode_text.h"

namespace testing_support {
namespace {

std::string utf8Of(const std::u32string& text) {
  std::string out;
  for (char32_t c : text) support::appendUtf8(out, c);
  return out;
}

TEST(UnicodeText, DecodesOnlyWellFormedUtf8) {
  const std::pair<std::string, bool> cases[] = {
      {"plain", true},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", true},  // é € and an emoji
      {"\xc3", false},                                 // cut short
      {"\x90", false},                                 // a continuation alone
      {"\xc0\xaf", false},                             // overlong '/'
      {"\xe0\x80\xaf", false},                         // overlong again
      {"\xed\xa0\x80", false},                         // a surrogate
      {"\xf4\x90\x80\x80", false},                     // above U+10FFFF
      {"\xc3\x28", false},                             // no continuation
  };
  for (const auto& [bytes, valid] : cases) {
    std::u32string text;
    EXPECT_EQ(support::decodeUtf8(bytes, text), valid) << bytes;
    if (valid) {
      EXPECT_EQ(utf8Of(text), bytes);
    }
  }
}

TEST(UnicodeText, ComposesCanonically) {
  const std::pair<std::u32string, std::u32string> cases[] = {
      {U"E\u0301", U"\u00c9"},
      {U"\u00c9", U"\u00c9"},
      {U"a\u0323\u0302", U"\u1ead"},            // marks in canonical order
      {U"a\u0302\u0323", U"\u1ead"},            // and out of it
      {U"\u212b", U"\u00c5"},                   // a singleton: the Angstrom sign
      {U"\u1100\u1161\u11a8", U"\uac01"},       // Hangul by arithmetic
      {U"\u0958", U"\u0915\u093c"},             // excluded from composition
      {U"e\u0301\u0301", U"\u00e9\u0301"},      // the second mark stays
      {U"\u0301e", U"\u0301e"},                 // a mark before any letter
  };
  for (const auto& [in, out] : cases) {
    std::u32string text = in;
    support::composeCanonical(text);
    EXPECT_EQ(text, out) << utf8Of(in);
  }
}

TEST(UnicodeText, SimpleCaseFoldingAndCodePage437) {
  const std::pair<char32_t, char32_t> folds[] = {
      {U'A', U'a'},      {U'\u00c9', U'\u00e9'}, {U'\u00d1', U'\u00f1'}, {U'\u00df', U'\u00df'},
      {U'\u1e9e', U'\u00df'}, {U'\u03a3', U'\u03c3'}, {U'\u00b5', U'\u03bc'}, {U'\u0130', U'\u0130'},
      {U'\u212a', U'k'},  {U'\U00010400', U'\U00010428'}};
  for (const auto& [from, to] : folds) EXPECT_EQ(support::simpleCaseFold(from), to) << int(from);
  EXPECT_EQ(support::codePage437ToUnicode(0x41), U'A');
  EXPECT_EQ(support::codePage437ToUnicode(0x90), U'\u00c9');
  EXPECT_EQ(support::codePage437ToUnicode(0x9a), U'\u00dc');
  EXPECT_EQ(support::codePage437ToUnicode(0xe1), U'\u00df');
  EXPECT_EQ(support::codePage437ToUnicode(0xff), U'\u00a0');
}

}  // namespace
}  // namespace testing_support
