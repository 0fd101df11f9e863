// What host text looks like on a terminal: no control byte but BEL, BS, CR
// and LF gets through raw.
#include <gtest/gtest.h>

#include <tuple>

#include "text/display.h"
#include "environment.h"
#include "fixtures.h"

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
