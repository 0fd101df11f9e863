#include <langinfo.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "display.h"

namespace support {

bool localeIsUtf8() {
  const char* previous = std::setlocale(LC_CTYPE, nullptr);
  std::string saved = previous != nullptr ? previous : "C";
  bool utf8 = false;
  if (std::setlocale(LC_CTYPE, "") != nullptr) {
    const char* codeset = nl_langinfo(CODESET);
    utf8 = codeset != nullptr &&
           (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
  } else {
    // The locale is not installed here; go by what its name asks for.
    const char* name = std::getenv("LC_ALL");
    if (name == nullptr || *name == '\0') name = std::getenv("LC_CTYPE");
    if (name == nullptr || *name == '\0') name = std::getenv("LANG");
    std::string_view asked = name != nullptr ? name : "";
    utf8 = asked.find("UTF-8") != std::string_view::npos ||
           asked.find("utf8") != std::string_view::npos ||
           asked.find("utf-8") != std::string_view::npos;
  }
  std::setlocale(LC_CTYPE, saved.c_str());
  return utf8;
}

}  // namespace support
