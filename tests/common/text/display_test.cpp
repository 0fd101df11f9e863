// What host text looks like on a terminal: no control byte but BEL, BS, CR
// and LF gets through raw.
#include <gtest/gtest.h>

#include <tuple>

#include "environment.h"
#include "fixtures.h"
#include "text/display.h"
#include "text/unicode_text.h"

namespace testing_support {
namespace {

std::string shown(std::string_view text, bool utf8, bool lineControls = true) {
  std::string out;
  support::appendForDisplay(out, text, utf8, lineControls);
  return out;
}

TEST(Display, Utf8ShowsCodePage437Glyphs) {
  EXPECT_EQ(shown("C:\\HOST\\", true), "C:\\HOST\\");
  EXPECT_EQ(shown(std::string("\0\x01\x1b\x7f", 4), true), " ☺←⌂");
  EXPECT_EQ(shown("\x80\xb3\xe1\xff", true), "Ç│ß\u00a0");
  EXPECT_EQ(shown("\a\b\r\n", true), "\a\b\r\n");
}

TEST(Display, OtherLocalesShowAsciiAndQuestionMarks) {
  EXPECT_EQ(shown("C:\\HOST\\", false), "C:\\HOST\\");
  EXPECT_EQ(shown(std::string("\0\x01\x1b[2J\x7f\x80\xff", 9), false), "???[2J???");
  EXPECT_EQ(shown("\a\b\r\n", false), "\a\b\r\n");
}

TEST(Display, EveryByteIsCovered) {
  // No byte may map to nothing, and only the four line controls stay raw.
  for (int c = 0; c < 256; ++c) {
    std::string out = shown(std::string(1, static_cast<char>(c)), true);
    ASSERT_FALSE(out.empty()) << c;
    bool control = (c > 0 && c < 32) || c == 127;  // 0 shows as a space
    if (control && c != 7 && c != 8 && c != 10 && c != 13) {
      EXPECT_GE(static_cast<unsigned char>(out[0]), 0x80u) << c;
    }
  }
}

// A path of this system by the disk-name rule: each name that is valid UTF-8
// as it is, its control characters harmless; any other name as host text.
TEST(Display, HostPathsAsTheDiskSpellsThem) {
  auto host = [](std::string_view path, bool utf8) {
    std::string out;
    support::appendHostPathForDisplay(out, path, utf8);
    return out;
  };
  const std::tuple<std::string, bool, std::string> rows[] = {
      {"/srv/données/", true, "/srv/données/"},
      {"/srv/donn\xe9" "es/données", true, "/srv/donnΘes/données"},  // one name is no UTF-8
      {"/tab\t/\x1b[2J/", true, "/tab○/←[2J/"},
      {"/c1\xc2\x9b" "2J/", true, "/c1?2J/"},  // U+009B, a terminal's CSI
      {"/del\x7f", true, "/del⌂"},
      {"/srv/données/", false, "/srv/donn??es/"},
      {"C:\\Users\\zoë\\", true, "C:\\Users\\zoë\\"}};
  for (const auto& [path, utf8, expected] : rows) EXPECT_EQ(host(path, utf8), expected) << path;
}

// Each kind of character in a name that is valid UTF-8, under a UTF-8
// locale: text shows as it is; a control, and a character that is not drawn
// but acts on the text around it (which could show a note reversed or split,
// or hide part of it), shows as C1 controls do, '?', or as its glyph.
TEST(Display, HostPathCharactersByKind) {
  struct Row {
    const char* kind;
    char32_t c;
    std::string shown;  // "" for the character itself
  };
  const Row rows[] = {
      {"ASCII letter", U'a', ""},
      {"tab, a C0 control", U'\t', "○"},
      {"escape", 0x1B, "←"},
      {"delete", 0x7F, "⌂"},
      {"next line, a C1 control", 0x85, "?"},
      {"control sequence introducer", 0x9B, "?"},
      {"no-break space", 0xA0, ""},
      {"Latin letter", U'é', ""},
      {"soft hyphen", 0xAD, "?"},
      {"Hebrew letter, written right to left", 0x5D0, ""},
      {"Arabic letter mark", 0x61C, "?"},
      {"zero width space", 0x200B, "?"},
      {"zero width joiner", 0x200D, "?"},
      {"left-to-right mark", 0x200E, "?"},
      {"right-to-left mark", 0x200F, "?"},
      {"hyphenation point, beside the separators", 0x2027, ""},
      {"line separator", 0x2028, "?"},
      {"paragraph separator", 0x2029, "?"},
      {"left-to-right embedding", 0x202A, "?"},
      {"right-to-left override", 0x202E, "?"},
      {"narrow no-break space, after the overrides", 0x202F, ""},
      {"word joiner", 0x2060, "?"},
      {"left-to-right isolate", 0x2066, "?"},
      {"pop directional isolate", 0x2069, "?"},
      {"nominal digit shapes", 0x206F, "?"},
      {"superscript zero, after them", 0x2070, ""},
      {"byte order mark", 0xFEFF, "?"},
      {"interlinear annotation anchor", 0xFFF9, "?"},
      {"object replacement character", 0xFFFC, ""},
      {"Egyptian hieroglyph format control", 0x1343F, "?"},
      {"musical symbol begin beam", 0x1D173, "?"},
      {"emoji", 0x1F600, ""},
      {"language tag", 0xE0001, "?"},
      {"cancel tag", 0xE007F, "?"},
  };
  for (const Row& row : rows) {
    std::string character;
    support::appendUtf8(character, row.c);
    std::string out;
    support::appendHostPathForDisplay(out, "/srv/a" + character + "b/", true);
    EXPECT_EQ(out, "/srv/a" + (row.shown.empty() ? character : row.shown) + "b/") << row.kind;
  }
}

// The code set of a locale, installed or not, named in any case and with or
// without a hyphen, as the C library takes it.
TEST(Display, LocaleCodeSetWithoutRegardToCaseOrHyphen) {
  if (!localeComesFromTheEnvironment()) GTEST_SKIP() << "the locale is not the environment's here";
  const std::pair<const char*, bool> cases[] = {
      {"en_US.UTF-8", true},  {"en_US.UTF8", true},     {"en_US.utf8", true},
      {"xx_YY.Utf-8", true},  {"xx_YY.utf8@euro", true}, {"C.UTF8", true},
      {"C", false},           {"en_US", false},         {"de_DE.ISO-8859-1", false},
      {"xx_YY.utf-16", false}, {"utf8", false},
  };
  for (const auto& [name, utf8] : cases) {
    ScopedEnv all("LC_ALL", name);
    EXPECT_EQ(support::localeIsUtf8(), utf8) << name;
  }
}

}  // namespace
}  // namespace testing_support
