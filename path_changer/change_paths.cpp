#include "change_paths.h"

#include <cstdlib>

#include "config_records.h"
#include "files/file_failure.h"
#include "redrivo_run.h"
#include "run/run.h"

namespace redrivo {
namespace {

using support::ioCheck;
using support::ioResult;
using support::writeBlankLine;
using support::writeLine;

// One character code; a break pending or arriving while waiting ends the run.
int readKey(support::KeyConsole& keys) {
  for (;;) {
    support::checkBreak();
    std::uint16_t error = 0;
    int key = keys.readKey(error);
    if (key >= 0) return key;
    if (error != 0) {
      support::setIoError(error);
      ioCheck();
    }
  }
}

void ringBell(support::KeyConsole& keys) {
  support::checkBreak();
  if (std::uint16_t error = keys.write("\a")) support::setIoError(error);
  ioCheck();
}

bool isDriveLetter(int key) { return (key >= 'A' && key <= 'Z') || (key >= 'a' && key <= 'z'); }

constexpr int kEnter = 13;

}  // namespace

void promptDriveLetter(support::KeyConsole& keys, support::ShortStringField path) {
  writeLine(path.text());
  ioCheck();
  for (;;) {
    int key = readKey(keys);
    if (key == kEnter) break;
    if (isDriveLetter(key)) {
      path.setCharAt(1, static_cast<std::uint8_t>(key));
      break;
    }
    // Anything else would put a control byte or a stray code into the path.
    if (key == 0) readKey(keys);  // the second code of a function or cursor key
    ringBell(keys);
  }
  writeLine(path.text());
  ioCheck();
}

namespace {

// The dialogue: a key for every path, in the order of the records. The
// screen is in raw mode until the run ends, so a failed file is named on
// the standard error after it is given back.
class DialogueAnswers final : public PathAnswers {
 public:
  explicit DialogueAnswers(support::KeyConsole& keys) : keys_(keys) {}

  void answer(PathPlace, support::ShortStringField path) override { promptDriveLetter(keys_, path); }
  bool checksLanguageFirst() const override { return false; }

  void started() override { support::writeOpening(kBanner, kCopyright); }
  void configRead() override {
    writeLine("Modifying MYSTIC.DAT paths");
    ioCheck();
    writeBlankLine();
    ioCheck();
  }
  void configReplaced() override {
    writeBlankLine();
    ioCheck();
    writeBlankLine();
    ioCheck();
    writeLine("Modifying LANGUAGE.DAT");
    ioCheck();
    writeBlankLine();
    ioCheck();
  }
  void reportFailure(std::string line) override { support::reportProblemAtEnd(std::move(line)); }

 private:
  // Only the flush is named: a failure there comes after every record was
  // written and shown.
  [[noreturn]] void fail(const support::RecordFile& file, FileStep step,
                         const std::source_location& where) override {
    if (step == FileStep::flush)
      reportFailure(support::fileFailureLine(file.fileSystem(), "flush", file.shownName(),
                                             file.hostPath(), support::pendingIoError()));
    ioCheck(where);
    std::abort();  // ioCheck ends the run when an error is pending
  }

  support::KeyConsole& keys_;
};

}  // namespace

void changePaths(support::KeyConsole& keys, support::FileSystem& fs) {
  DialogueAnswers answers(keys);
  runRedrivo(fs, answers);
}

}  // namespace redrivo
