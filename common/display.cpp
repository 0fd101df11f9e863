/*
 * Turns code page 437 bytes into text that can be shown, appended to a string the caller owns.
 * Each byte is judged on its own: printable ASCII passes through, and the rest becomes a UTF-8
 * glyph from the two tables or, without UTF-8, a question mark.
 */
#include "display.h"

#include <string_view>

namespace support {
namespace {

// Code page 437 glyphs for bytes 0-31 (0 shown as a space), 127 and 128-255.
constexpr const char* kLowGlyphs[32] = {
    " ", "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀", "♪", "♫", "☼",
    "►", "◄", "↕", "‼", "¶", "§", "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼"};
constexpr const char* kHighGlyphs[128] = {
    "Ç", "ü", "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä", "Å",
    "É", "æ", "Æ", "ô", "ö", "ò", "û", "ù", "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ",
    "á", "í", "ó", "ú", "ñ", "Ñ", "ª", "º", "¿", "⌐", "¬", "½", "¼", "¡", "«", "»",
    "░", "▒", "▓", "│", "┤", "╡", "╢", "╖", "╕", "╣", "║", "╗", "╝", "╜", "╛", "┐",
    "└", "┴", "┬", "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦", "╠", "═", "╬", "╧",
    "╨", "╤", "╥", "╙", "╘", "╒", "╓", "╫", "╪", "┘", "┌", "█", "▄", "▌", "▐", "▀",
    "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ", "Θ", "Ω", "δ", "∞", "φ", "ε", "∩",
    "≡", "±", "≥", "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·", "√", "ⁿ", "²", "■", "\u00a0"};

bool isLineControl(unsigned char c) { return c == 7 || c == 8 || c == 10 || c == 13; }

}  // namespace

void appendForDisplay(std::string& out, std::string_view text, bool utf8, bool lineControls) {
  // The cast matters where char is signed: byte 130 would read as -126 and land in the wrong
  // branch. As 130 it gives index 2 of the high table, "é".
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    // Without lineControls a line feed is data like other bytes: byte 10 comes out as "◙", or as
    // "?" without UTF-8.
    if ((lineControls && isLineControl(c)) || (c >= 32 && c < 127)) {
      out += ch;
    } else if (!utf8) {
      out += '?';
    } else if (c < 32) {
      out += kLowGlyphs[c];
    } else if (c == 127) {
      out += "⌂";
    } else {
      out += kHighGlyphs[c - 128];
    }
  }
}

}  // namespace support
