// common/system: the process and what the system gives it (error numbers,
// the standard streams, local time, signals, the clean-up of a dying
// process); the lowest layer, including nothing of the others.
//
// The process around a run: its standard streams, its name in diagnostics,
// and other processes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace support {

// Opens /dev/null (or the platform's like) on every standard stream that is
// closed, so no file opened later can take its number and receive console
// text. Called first thing, before any file is opened.
void makeStandardStreamsSafe();

// The program's arguments as UTF-8: on Windows read again from the wide
// command line, split as the C runtime splits it, whose own are in the code
// page, which need not hold every name; elsewhere as they are.
std::vector<std::string> argumentsAsUtf8(int argc, char** argv);

// The name diagnostics on the standard error start with.
void setProgramName(std::string_view name);
const std::string& programName();

// Writes "<program>: <message>" and a line end to the standard error.
void reportProblem(std::string_view message);
// Each message reportProblem writes goes to `copy` as well (a service's
// Event Log and log file, its standard error going nowhere); nullptr: to
// nothing else.
void copyProblemsTo(void (*copy)(std::string_view message));

// Write every byte to the standard output or error. Return 0 or the
// platform's error value, which describeSystemError turns into words.
int writeStandardOutput(std::string_view bytes);
int writeStandardError(std::string_view bytes);
bool standardOutputIsTerminal();
// Closes the standard output, so a failure that shows only at the close
// (a file system that writes late) is seen. Returns 0 or an error value.
int closeStandardOutput();
std::string describeSystemError(int error);
// The line end of plain text for the operator (--help, --version): LF, or
// CR LF on Windows, as its text files and tools have it.
std::string_view textLineEnd();
// Reports on the standard error that output was lost, the first time only:
// one line however many writes fail after it.
void reportOutputFailure(int error);

int currentProcessId();
// How many processors this process may run on (at least 1).
unsigned usableProcessorCount();
// How many files this process may hold open at once, as far as the system
// sets a number (a large one where it sets none).
unsigned openFileLimit();
// How many files a program that keeps running may keep open between uses
// (the watch's listings): where others may open, write, rename and remove a
// file this process holds open as if it did not, a few hundred, fewer
// where openFileLimit is low; on Windows none, as a handle kept open for
// writing refuses a program that opens the file for itself alone.
unsigned filesToKeepOpen();
// False only when no process with that number exists any more.
bool processIsRunning(int processId);

}  // namespace support
