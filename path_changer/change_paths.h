// redrivo's run: show each stored path, take one key for its drive letter,
// write the records back.
#pragma once

#include "terminal/console.h"
#include "files/file_system.h"
#include "text/short_string.h"

namespace redrivo {

inline constexpr const char* kBanner = "Redrivo v0.12";
inline constexpr const char* kCopyright = "Copyright (C) 2026 the Redrivo authors. No warranty.";

// Shows the path, waits for a drive letter (or Enter to keep the path as it
// is), puts it in character position 1 and shows the path again.
void promptDriveLetter(support::KeyConsole& keys, support::ShortStringField path);

// The whole run, in the current directory; it ends the process.
[[noreturn]] void changePaths(support::KeyConsole& keys, support::FileSystem& fs);

}  // namespace redrivo
