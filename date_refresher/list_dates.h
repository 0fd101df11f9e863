// stampwel --list: what each listing holds, read only. For every base, in
// the order of FBASES.DAT, a line naming it and its listing, then for each
// entry its stored name and date, the file a run would take its date from
// (or why there is none) and that file's date, and whether the two differ.
// Nothing is written and no lock is taken, so it may look at a host while
// another run or the watch works on it.
#pragma once

#include "files/file_system.h"

namespace stampwel {

struct ListOptions {
  bool differingOnly = false;  // --quiet: only the entries whose date would change
};

// The whole view, in the current directory; it ends the process: 0, or the
// error number of the first listing that could not be read (every other
// base is still shown), or a run's report when FBASES.DAT cannot be read.
[[noreturn]] void listDates(support::FileSystem& fs, const ListOptions& options);

}  // namespace stampwel
