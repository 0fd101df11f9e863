// stampwel's run: for every base in FBASES.DAT and every entry of its
// listing, the stored date and time become the file's last-write time.
#pragma once

#include "files/file_system.h"
#include "lookup_pool.h"
#include "run/run.h"
#include "run_report.h"

namespace stampwel {

inline constexpr const char* kBanner = "Stampwel v0.17";
inline constexpr const char* kCopyright = "Copyright (C) 2026 the Stampwel authors. No warranty.";

// The lines a run and a watch open with: the banner block, then
// "Processing FBASES.DAT" and a blank line.
inline void writeRunOpening() {
  support::writeOpening(kBanner, kCopyright, {"Processing FBASES.DAT", ""});
}

// The threads a run uses when not told: one per processor it may run on,
// the writing one among them, at most 9.
unsigned defaultJobs();

// The whole run, in the current directory, with `jobs` threads in all (1:
// everything on this thread); it ends the process. Lookup threads are
// started by `startThread`, and as many as it gives are used.
[[noreturn]] void refreshDates(support::FileSystem& fs, unsigned jobs,
                               const ReportOptions& options = {},
                               const LookupPool::ThreadStarter& startThread = LookupPool::startThread);

}  // namespace stampwel
