// Opening a file of the host, which may sit in a directory that other users
// can write: nothing there can make the open wait, pass off a device or a
// directory as the file, or lead a write into a file of somebody else's
// choosing through a symbolic link or junction (reparse_walk.h's rule).
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace support {

// Opens an existing regular file for reading, or for reading and writing
// (`writes`), sharing reading, writing and deleting (the file may be
// replaced by name while it is open). Returns the handle, or
// INVALID_HANDLE_VALUE with `error` set to an error number (dos_errors.h):
// - A name of one of the devices every directory holds (CON, NUL, COM1, ...)
//   is refused before any open (kNotRegularFile), and whatever else is not
//   a file on a disk, a directory among them, after an open that reads
//   nothing from it.
// - For writing, every name on the way is walked by reparse_walk.h's rule
//   (kLinkNotFollowed), and the file opened must be where the walk led
//   (kFileSwapped where a name on the way changed meanwhile). For reading,
//   links are followed as the system follows them.
HANDLE openHostFile(const std::wstring& path, bool writes, std::uint16_t& error);

// Whether a name (the last of a path) stands for one of those devices: CON,
// PRN, AUX, NUL, CONIN$, CONOUT$, COM0-9 and LPT0-9 (and with a superscript
// 1-3), in any case, also with an extension, spaces before it or a colon.
bool isReservedDeviceName(std::wstring_view name);
// Whether the last name of a path is one: looked up or opened, the path
// leads to the device.
bool endsInReservedDeviceName(std::wstring_view path);

// Where an open file or directory is, as the system spells it
// ("\\?\C:\..."); "" where the system does not tell.
std::wstring finalPathOf(HANDLE handle);

}  // namespace support
