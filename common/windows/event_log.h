// The Windows Event Log, behind an interface a test can stand in for. A
// service writes under its own name as the source. With the source
// registered (README.txt gives the command), Event Viewer shows each
// event's text through the program's message table: events 1, 2 and 3 are
// information, warning and error, each its text alone. Without it the
// events go to the Application log all the same, their text after a line
// saying the description was not found.
#pragma once

#include <memory>
#include <string_view>

namespace support {

enum class EventKind { information = 1, warning = 2, error = 3 };

class EventLog {
 public:
  virtual ~EventLog() = default;
  virtual void write(EventKind kind, std::string_view text) = 0;
};

// The system's log under `source`; nullptr when the system gives none.
std::unique_ptr<EventLog> openEventLog(std::string_view source);

}  // namespace support
