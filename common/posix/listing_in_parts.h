// A large directory listed in parts read at once, on threads of their own.
//
// Listing 50,000 names takes one thread about 18 ms, all of it in the
// kernel, and a lookup in another case waits for it. ext2/3/4 hand out a
// hashed directory's names in the order of their hashes, and a position
// in it is a hash that a seek may go to: each part reads the names whose
// positions fall in its own range of hashes. Elsewhere, and wherever the
// positions turn out not to be in order, the directory is listed in one
// pass by the caller.
#pragma once

#include <string>
#include <vector>

namespace support {

// The names of `directory` (an open descriptor, left as it is), in the
// order one pass would give, "." and ".." left out; true when listed in
// parts. False when not worth it or not possible here (too small, another
// file system, no such order, a part failed): `names` is then empty.
bool listDirectoryInParts(int directory, std::vector<std::string>& names);

// The same in `parts` parts whatever the directory's size, for tests.
bool listDirectoryInParts(int directory, unsigned parts, std::vector<std::string>& names);

// Whether this build and the file system of `directory` list in parts.
bool listsInParts(int directory);

}  // namespace support
