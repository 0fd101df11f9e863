// Turns host text into bytes that are safe to send to a terminal or a log.
#pragma once

#include <string>
#include <string_view>

namespace support {

// No control byte passes raw, except BEL, BS, CR and LF when `lineControls`
// (a screen that draws paths gives them their meaning). With utf8, every
// other byte becomes its code page 437 glyph (0 as a space); without,
// printable ASCII stays and everything else becomes '?'.
void appendForDisplay(std::string& out, std::string_view text, bool utf8, bool lineControls);

// A path of this system as its names are spelt on disk: under a UTF-8
// locale a name that is valid UTF-8 shows as it is, its control characters
// as appendForDisplay shows them (C1 controls as '?', and so the format
// characters, such as the right-to-left override, and the line and paragraph
// separators); any other name, and every name under another locale, as
// appendForDisplay shows host text.
void appendHostPathForDisplay(std::string& out, std::string_view path, bool utf8);

// Whether the user's locale (LC_ALL, LC_CTYPE, LANG) asks for UTF-8.
bool localeIsUtf8();

}  // namespace support
