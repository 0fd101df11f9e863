// A file's extended attributes (access lists are stored among them), where
// the system has them.
#pragma once

namespace support {

// Gives `to` exactly the extended attributes of `from`: each of them is
// copied, and each that `to` has and `from` lacks (an access list inherited
// from the directory) is removed. Returns 0 or an errno value; ENOTSUP where
// this system offers no way to read or write them. A file system without
// extended attributes has none to match.
int matchExtendedAttributes(int from, int to);

// Whether the two files have the same extended attributes with the same
// values; false when they cannot be read.
bool sameExtendedAttributes(int a, int b);

}  // namespace support
