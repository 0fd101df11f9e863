#include "display.h"

#include <langinfo.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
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

bool passesRaw(unsigned char c) { return c == 7 || c == 8 || c == 10 || c == 13; }

}  // namespace

void appendForDisplay(std::string& out, std::string_view text, bool utf8) {
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (passesRaw(c) || (c >= 32 && c < 127)) {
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

bool localeIsUtf8() {
  const char* previous = std::setlocale(LC_CTYPE, nullptr);
  std::string saved = previous != nullptr ? previous : "C";
  bool utf8 = false;
  if (std::setlocale(LC_CTYPE, "") != nullptr) {
    const char* codeset = nl_langinfo(CODESET);
    utf8 = codeset != nullptr &&
           (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
  } else {
    // The locale is not installed here; go by what its name asks for.
    const char* name = std::getenv("LC_ALL");
    if (name == nullptr || *name == '\0') name = std::getenv("LC_CTYPE");
    if (name == nullptr || *name == '\0') name = std::getenv("LANG");
    std::string_view asked = name != nullptr ? name : "";
    utf8 = asked.find("UTF-8") != std::string_view::npos ||
           asked.find("utf8") != std::string_view::npos ||
           asked.find("utf-8") != std::string_view::npos;
  }
  std::setlocale(LC_CTYPE, saved.c_str());
  return utf8;
}

}  // namespace support
