/*
 * Turns the end of a run into a value that a test can check. The callbacks given to setRunEnding
 * gather the report text and throw the status, and runInProcess catches it and resets the ending
 * and break state. ScriptedConsole stands in for the terminal meanwhile.
 */
#include "in_process_run.h"

#include <stdexcept>

#include "system/break_signals.h"
#include "run/run.h"

namespace testing_support {
namespace {

// Thrown where a real run would exit, so the stack unwinds back to runInProcess.
struct RunEnded {
  int status;
};

}  // namespace

RunResult runInProcess(const std::function<void()>& body) {
  RunResult result;
  support::clearBreak();
  support::ioResult();
  support::setRunEnding({[&](std::string_view text) { result.report += text; },
                         [](int status) { throw RunEnded{status}; }});
  try {
    body();
  } catch (const RunEnded& ended) {
    // A body that simply returns throws nothing, and status stays -1.
    result.status = ended.status;
  }
  support::resetRunEnding();
  support::clearBreak();
  return result;
}

std::uint16_t ScriptedConsole::write(std::string_view bytes) {
  if (failWritesWith != 0) return failWritesWith;
  screen += bytes;
  return 0;
}

int ScriptedConsole::readKey(std::uint16_t& error) {
  error = 0;
  if (keys_.empty()) throw std::logic_error("the run asked for more keys than the test gave");
  int key = keys_.front();
  keys_.pop_front();
  // A break returns -1 with error still 0; the request itself carries the news.
  if (key == kBreakKey) {
    support::requestBreak();
    return -1;
  }
  return key;
}

}  // namespace testing_support
