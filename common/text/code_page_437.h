// common/text: the text of stored names and paths (code page 437, UTF-8,
// Unicode composition and folding), names compared as the host compares
// them, and text made fit to be shown; it touches no file.
//
// Code page 437, the character set of the names the records hold: bytes
// below 0x80 are ASCII, the others the code page's letters and signs.
#pragma once

#include <string>
#include <string_view>

namespace support {

char32_t codePage437ToUnicode(unsigned char byte);

// The bytes as code page 437 text, appended as UTF-8.
void appendCodePage437AsUtf8(std::string& out, std::string_view bytes);

inline bool isAscii(std::string_view bytes) {
  for (char c : bytes)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

}  // namespace support
