/*
 * Turns text into displayable bytes one character at a time; the path variant tries each name as
 * UTF-8 and falls back to the code page 437 mapping for that name alone.
 */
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
    // A name keeps its separator: "a/b" is taken as "a/" then "b", so one undecodable name leaves
    // the others' spelling alone.
    std::size_t end = path.find_first_of("/\\");
    std::size_t length = end == std::string_view::npos ? path.size() : end + 1;
    std::string_view name = path.substr(0, length);
    path.remove_prefix(length);
    if (!utf8 || !decodeUtf8(name, text)) {
      appendForDisplay(out, name, utf8, false);
      continue;
    }
    for (char32_t c : text) {
      // The narrowed value is meaningful only below 0x80, the one branch that uses it.
      char ascii = static_cast<char>(c);
      if (c < 0x80)
        appendForDisplay(out, std::string_view(&ascii, 1), true, false);
      else if (c < 0xa0)
        out += '?';  // a C1 control, which some terminals act on
      else
        appendUtf8(out, c);
    }
  }
}

}  // namespace support
