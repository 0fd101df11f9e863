// Conversions between the UTF-8 strings the tools carry and the UTF-16 the
// wide Win32 calls take.
#pragma once

#include <string>
#include <string_view>

namespace support {

std::wstring toWide(std::string_view text);
std::string toUtf8(std::wstring_view text);

// A path for the wide calls: '/' becomes '\', which every call accepts.
std::wstring toWidePath(std::string_view path);

}  // namespace support
