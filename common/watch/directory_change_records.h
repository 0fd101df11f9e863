// What one completed ReadDirectoryChangesW read means, as events: the
// records it filled in (next-entry offset, action, name length in bytes and
// the UTF-16 name, each after the one before), or one of the ways the
// system says it kept nothing: the notify-enum-dir error (as an error code
// or as the raw status), a buffer too small (more-data or the raw
// buffer-overflow status) and a success that returned no bytes. Each of
// those is `lost` for that directory. Plain bytes in, so it is the same
// code on every system and can be fed any buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "watch/change_watcher.h"

namespace support {

namespace directory_change_codes {
constexpr std::uint32_t kSuccess = 0;
constexpr std::uint32_t kAccessDenied = 5;        // the directory is being removed
constexpr std::uint32_t kMoreData = 234;
constexpr std::uint32_t kOperationAborted = 995;  // the watch was ended
constexpr std::uint32_t kNotifyEnumDir = 1022;
constexpr std::uint32_t kStatusNotifyEnumDir = 0x10c;
constexpr std::uint32_t kStatusBufferOverflow = 0x80000005;
}  // namespace directory_change_codes

enum class ReadCompletion {
  events,  // records were decoded (none lost)
  lost,    // the directory's changes were not kept: look at everything
  ended,   // the read cannot go on: the directory is gone, or the watch ended
};

// Whether a read that completed with `error` may be issued again: after
// records or a loss, yes; after anything else the directory is gone.
bool directoryChangesGoOn(std::uint32_t error);

// Decodes a completion with `error` (0 on success) and `bytes` filled in,
// appending the events of `watch`. A record that would run past `bytes`
// counts as lost, with whatever came before it kept.
ReadCompletion decodeDirectoryChanges(std::uint32_t error, const std::uint8_t* buffer,
                                      std::size_t bytes, int watch,
                                      std::vector<ChangeEvent>& events);

}  // namespace support
