// Copying a file's extended attributes (access lists are stored among them),
// where the system has them.
#pragma once

namespace support {

// Copies every extended attribute of `from` to `to`. Returns 0 or an errno
// value; a file system without extended attributes has none to copy.
int copyExtendedAttributes(int from, int to);

}  // namespace support
