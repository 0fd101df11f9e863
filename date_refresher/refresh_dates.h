// stampwel's run: for every base in FBASES.DAT and every entry of its
// listing, the stored date and time become the file's last-write time.
#pragma once

#include "file_system.h"

namespace stampwel {

inline constexpr const char* kBanner = "Stampwel v0.17";
inline constexpr const char* kCopyright = "Copyright (C) 2026 the Stampwel authors. No warranty.";

// The whole run, in the current directory; it ends the process.
[[noreturn]] void refreshDates(support::FileSystem& fs);

}  // namespace stampwel
