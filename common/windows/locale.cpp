#include <windows.h>

#include "text/display.h"

namespace support {

// Text for a console goes through WriteConsoleW, which shows every glyph;
// a file or pipe gets UTF-8 only when the system's code page is UTF-8.
bool localeIsUtf8() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) || GetACP() == CP_UTF8;
}

}  // namespace support
