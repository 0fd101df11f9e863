#include <string>

#include "code_page_437.h"
#include "dos_path.h"

namespace support {

// Names here are UTF-16 text, and paths travel as UTF-8 until the wide
// calls: a stored name's bytes are its code page 437 text.
std::string hostNameOf(std::string_view stored) {
  std::string name;
  appendCodePage437AsUtf8(name, stored);
  return name;
}

}  // namespace support
