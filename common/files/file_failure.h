// A failed file operation named on the standard error, beside the run-time
// error report (which says only the number): which file, as the record
// names it, where that led on this system, and why.
#pragma once

#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>

#include "files/file_system.h"
#include "files/record_file.h"
#include "run/run.h"

namespace support {

// "<tool>: cannot <doing> <dos name> (<host path>): <reason>". The names
// are shown as the tools show host text; a relative host path is made whole.
void reportFileFailure(FileSystem& fs, std::string_view doing, std::string_view dosName,
                       const std::string& hostPath, std::uint16_t number);
// The same line, held until the end of the run (run.h's reportProblemAtEnd).
std::string fileFailureLine(FileSystem& fs, std::string_view doing, std::string_view dosName,
                            const std::string& hostPath, std::uint16_t number);

// Names the failure of an operation on `file`, then ends the run with its
// report (runErrorNamed: within RecoverableFailures, throws).
[[noreturn]] void failOnFile(const RecordFile& file, std::string_view doing,
                             const std::source_location& where);

// ioCheck for an operation on `file`; a failure is named first. Inline: it
// stands after every read and write of a listing.
inline void checkFile(const RecordFile& file, std::string_view doing,
                      std::source_location where = std::source_location::current()) {
  if (pendingIoError() != 0) failOnFile(file, doing, where);
}

// Host text (names and paths from the records) as it is shown on the
// standard error.
std::string shownOnStandardError(std::string_view text);
// A path of this system as it is shown there: as its names are spelt on disk.
std::string hostPathOnStandardError(std::string_view path);
// The same for a console that shows UTF-8 or not (`utf8`), with this
// system's own separator.
std::string shownHostPath(std::string_view path, bool utf8);

// The path made whole with the current directory, when it is relative.
std::string wholeHostPath(FileSystem& fs, const std::string& hostPath);

// Where a stored path leads here, or would lead were it all there: the
// directories found on the way as they are spelt on disk, made whole, then
// from the first one missing the rest as stored, '/' for '\'.
struct PathLead {
  std::string found;
  std::string missing;  // "" when every directory is there
};
PathLead wherePathLeads(FileSystem& fs, std::string_view dosPath);
// A lead as shown: the found part as a path of this system, the rest as
// text from the records.
std::string shownPathLead(const PathLead& lead, bool utf8);

}  // namespace support
