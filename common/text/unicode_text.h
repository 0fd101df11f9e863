// The Unicode text work name matching needs: strict UTF-8 decoding,
// canonical composition (NFC) and simple case folding.
#pragma once

#include <string>
#include <string_view>

namespace support {

// Decodes `bytes` when they are well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF); false otherwise, `out` then undefined.
bool decodeUtf8(std::string_view bytes, std::u32string& out);
void appendUtf8(std::string& out, char32_t c);

// Puts text in canonical composition form (NFC): decomposed, combining marks
// in canonical order, then composed again.
void composeCanonical(std::u32string& text);

// The simple case folding of one character (itself when it has none).
char32_t simpleCaseFold(char32_t c);

}  // namespace support
