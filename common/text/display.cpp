#include "text/display.h"

#include <string_view>

#include "text/code_page_437.h"
#include "text/unicode_text.h"

namespace support {
namespace {

// Code page 437 glyphs for the control bytes 0-31 (0 shown as a space); the
// letters and signs of 128-255 are code_page_437.h's.
constexpr const char* kLowGlyphs[32] = {
    " ", "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀", "♪", "♫", "☼",
    "►", "◄", "↕", "‼", "¶", "§", "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼"};
bool isLineControl(unsigned char c) { return c == 7 || c == 8 || c == 10 || c == 13; }

// Characters that are not drawn but act on the text around them, as a
// terminal or a log viewer may obey them (a note shown reversed, split or
// with names hidden): Unicode 15.0's format characters (Cf: the
// bidirectional controls, the zero-width ones, the byte order mark, the
// invisible operators, the tags) and the line and paragraph separators.
struct CodeRange {
  char32_t first, last;
};
constexpr CodeRange kFormatCharacters[] = {
    {0xAD, 0xAD},       {0x600, 0x605},     {0x61C, 0x61C},     {0x6DD, 0x6DD},
    {0x70F, 0x70F},     {0x890, 0x891},     {0x8E2, 0x8E2},     {0x180E, 0x180E},
    {0x200B, 0x200F},   {0x2028, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F}};

bool isFormatCharacter(char32_t c) {
  for (const CodeRange& range : kFormatCharacters)
    if (c >= range.first && c <= range.last) return true;
  return false;
}

}  // namespace

void appendForDisplay(std::string& out, std::string_view text, bool utf8, bool lineControls) {
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    // Tested before the glyph branches: byte 10 stays a line feed with lineControls, else becomes
    // ◙ under utf8 and ? without.
    if ((lineControls && isLineControl(c)) || (c >= 32 && c < 127)) {
      out += ch;
    } else if (!utf8) {
      out += '?';
    } else if (c < 32) {
      out += kLowGlyphs[c];
    } else if (c == 127) {
      out += "⌂";
    } else {
      appendUtf8(out, codePage437ToUnicode(c));
    }
  }
}

void appendHostPathForDisplay(std::string& out, std::string_view path, bool utf8) {
  std::u32string text;
  while (!path.empty()) {
    std::size_t end = path.find_first_of("/\\");
    std::size_t length = end == std::string_view::npos ? path.size() : end + 1;
    std::string_view name = path.substr(0, length);
    path.remove_prefix(length);
    if (!utf8 || !decodeUtf8(name, text)) {
      appendForDisplay(out, name, utf8, false);
      continue;
    }
    for (char32_t c : text) {
      char ascii = static_cast<char>(c);
      if (c < 0x80)
        appendForDisplay(out, std::string_view(&ascii, 1), true, false);
      else if (c < 0xa0 || isFormatCharacter(c))
        out += '?';  // a C1 control or a format character, which terminals act on
      else
        appendUtf8(out, c);
    }
  }
}

}  // namespace support
