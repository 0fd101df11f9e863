// A security descriptor that lets no one but the process's own user open
// what it is given to: the copy that is to take a file's place, until it
// carries that file's own descriptor, and the host's lock file.
#pragma once

#include <windows.h>

namespace support {

// Made once, the same for the whole process. Null when the process's user
// is not known: the caller then creates with the directory's defaults.
SECURITY_ATTRIBUTES* creatorOnlySecurity();

}  // namespace support
