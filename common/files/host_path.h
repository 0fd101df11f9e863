// Paths of this system, as the tools take them apart and join them: one
// module for every such split, so that a name holding a '\' (a plain
// character on POSIX) is never cut, and a Windows drive's root is kept.
// Which characters separate names and what a path's root is, the platform
// layer says; the rest is the same everywhere.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace support {

// The platform's part: '/' separates names everywhere, and on Windows '\'
// too. hostRootLength is how much of the path is its root ("/" on POSIX;
// on Windows "C:/", "C:" or "/"), 0 for a relative path.
bool isHostSeparator(char c);
std::size_t hostRootLength(std::string_view path);
// Whether a path is whole, not relative to the current directory: on POSIX
// one that starts with '/' ("1:M.DIR" is a name there), on Windows one on a
// drive ("C:...") or at a root ("\..." or "/...").
bool isWholeHostPath(std::string_view path);
// The separator a path is shown with: '/' on POSIX, '\' on Windows (whose
// calls take '/' too, which the tools' own paths hold).
char shownHostSeparator();

// The directory that holds `path`: "" for a root or for "." itself, "." for
// a lone name. Separators after the last name are not a name.
std::string hostParent(std::string_view path);
// The last name of `path`, without separators after it ("" for a root).
std::string hostName(std::string_view path);
// `name` inside `directory` ("" or "." is the current directory).
std::string joinHostPath(std::string_view directory, std::string_view name);
// `name` in the directory that holds `path`.
std::string besideHostPath(std::string_view path, std::string_view name);
// Whether `path` is `top` or lies below it.
bool isAtOrBelow(std::string_view path, std::string_view top);

}  // namespace support
