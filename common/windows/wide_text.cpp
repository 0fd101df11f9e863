/*
 * Converts between UTF-8 and UTF-16 in two calls, one to measure and one to fill.
 */
#include "wide_text.h"

#include <windows.h>

namespace support {

std::wstring toWide(std::string_view text) {
  // The system call rejects a length of zero, so empty text returns early.
  if (text.empty()) return {};
  // With an explicit length, no terminator is needed or counted.
  int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

std::string toUtf8(std::wstring_view text) {
  if (text.empty()) return {};
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), size,
                      nullptr, nullptr);
  return narrow;
}

std::wstring toWidePath(std::string_view path) {
  std::wstring wide = toWide(path);
  // Replaced one for one after conversion: "a/b" becomes "a\b", the length unchanged.
  for (wchar_t& c : wide)
    if (c == L'/') c = L'\\';
  return wide;
}

}  // namespace support
