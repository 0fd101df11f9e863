// Copies into and out of a shared file mapping that turn the fault of a
// touched page the file no longer backs (SIGBUS) into an error number.
#pragma once

#include <cstddef>
#include <cstdint>

namespace support {

// Returns 0, or `faultError` when the copy met a fault; bytes before the
// faulting page may have been copied. Four bytes are copied by one load and
// one store.
std::uint16_t guardedCopy(void* to, const void* from, std::size_t size, std::uint16_t faultError);

}  // namespace support
