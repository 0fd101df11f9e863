// redrivo without a dialogue, for scripts: --show lists every stored path
// and where it leads; --map FROM=TO changes drive letters as the keys of the
// dialogue would, printing each path before and after.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "files/file_system.h"

namespace redrivo {

struct DriveMap {
  char from = 0;  // a letter (upper case), or '*' for any drive
  char to = 0;    // the letter put in, exactly as given
};

// "C=D", "c=d", "*=E". Returns false with the problem in words.
bool parseDriveMap(std::string_view text, DriveMap& map, std::string& problem);

// The drive letter a path gets from the first map whose FROM fits its drive
// (a letter and a colon), or 0 when none does and the path is kept.
char mappedDrive(std::string_view path, const std::vector<DriveMap>& maps);
// The same, with `index` set to the map that fitted.
char mappedDrive(std::string_view path, const std::vector<DriveMap>& maps, std::size_t& index);

// Both end the process.
[[noreturn]] void showPaths(support::FileSystem& fs);
[[noreturn]] void mapPaths(support::FileSystem& fs, const std::vector<DriveMap>& maps, bool dryRun);

}  // namespace redrivo
