#include <langinfo.h>

#include <clocale>
#include <cstdlib>
#include <string>
#include <string_view>

#include "text/display.h"

namespace support {
namespace {

// A code set's name as the C library compares it: letters and digits only,
// without regard to case ("UTF-8", "utf8" and "Utf_8" are one).
bool isUtf8CodeSet(std::string_view name) {
  std::string normal;
  for (char c : name) {
    if (c >= 'A' && c <= 'Z') {
      normal += static_cast<char>(c + 32);
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      normal += c;
    }
  }
  return normal == "utf8";
}

}  // namespace

bool localeIsUtf8() {
  const char* previous = std::setlocale(LC_CTYPE, nullptr);
  std::string saved = previous != nullptr ? previous : "C";
  bool utf8 = false;
  if (std::setlocale(LC_CTYPE, "") != nullptr) {
    const char* codeset = nl_langinfo(CODESET);
    utf8 = codeset != nullptr && isUtf8CodeSet(codeset);
  } else {
    // The locale is not installed here; go by what its name asks for.
    const char* name = std::getenv("LC_ALL");
    if (name == nullptr || *name == '\0') name = std::getenv("LC_CTYPE");
    if (name == nullptr || *name == '\0') name = std::getenv("LANG");
    // language_territory.codeset@modifier
    std::string_view asked = name != nullptr ? name : "";
    std::size_t dot = asked.find('.');
    if (dot != std::string_view::npos) {
      std::string_view codeset = asked.substr(dot + 1);
      utf8 = isUtf8CodeSet(codeset.substr(0, codeset.find('@')));
    }
  }
  std::setlocale(LC_CTYPE, saved.c_str());
  return utf8;
}

}  // namespace support
