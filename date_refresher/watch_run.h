// stampwel --watch: a first pass as a run makes it, then the listings kept
// current as files change, until SIGTERM or SIGINT (exit status 0).
#pragma once

#include <cstdint>

#include "files/file_system.h"
#include "run_report.h"

namespace stampwel {

// FBASES.DAT fails the watch's start as it fails a run; later it is read
// again whenever it changes, and a reading that fails keeps the bases known.
void checkBasesAtStart(support::FileSystem& fs);

// `jobs` as for a run: the threads in all of the passes over every entry.
[[noreturn]] void watchDates(support::FileSystem& fs, const ReportOptions& options,
                             std::int64_t pollIntervalMs, unsigned jobs);

}  // namespace stampwel
