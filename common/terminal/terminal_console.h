// The controlling terminal as a screen and keyboard: raw mode without echo
// from the opening to shutDown, and given back as it was found on every way
// out (a normal end, a run-time error, a signal, and across a suspend).
#pragma once

#include <memory>
#include <string>

#include "terminal/console.h"

namespace support {

// Opens the terminal and enters raw mode; the break handlers must already be
// installed. Returns nullptr, with the reason in `failure`, when there is no
// terminal to talk to.
std::unique_ptr<KeyConsole> openTerminalConsole(std::string& failure);

}  // namespace support
