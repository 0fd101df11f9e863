// Opening a file of the host, which may sit in a directory that other users
// can write: nothing there can make the open hang, pass off something else
// as the file, or lead a write into a file of somebody else's choosing.
#pragma once

#include <cstdint>
#include <string>

namespace support {

// Opens an existing regular file for reading, or for reading and writing
// (`writes`). Returns its descriptor, or -1 with `error` set to an error
// number (dos_errors.h):
// - The open never waits: a FIFO, a device or a socket is opened without
//   blocking and refused (kNotRegularFile), as is a directory.
// - For writing, a symbolic link in the last name is followed only where
//   it is root's or the process's own user's, or belongs to the owner of
//   the directory that holds it and leads to a file of that same owner; any
//   other link, one that another user may have planted to turn the write
//   elsewhere, is refused (kLinkNotFollowed). Each link of a chain is held
//   to the rule. For reading, links are followed as the system follows them.
int openHostFile(const std::string& path, bool writes, std::uint16_t& error);

}  // namespace support
