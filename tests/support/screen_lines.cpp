/*
 * Splits text at each CR LF pair; "a\r\n\r\nb" gives "a", "" and "b", while a final CR LF adds no
 * empty line.
 */
#include "pty_session.h"

namespace testing_support {

std::vector<std::string> screenLines(std::string_view screen) {
  std::vector<std::string> lines;
  while (!screen.empty()) {
    std::size_t end = screen.find("\r\n");
    if (end == std::string_view::npos) {
      lines.emplace_back(screen);
      break;
    }
    lines.emplace_back(screen.substr(0, end));
    screen.remove_prefix(end + 2);
  }
  return lines;
}

}  // namespace testing_support
