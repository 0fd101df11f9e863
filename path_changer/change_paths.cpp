#include "change_paths.h"

#include "config_records.h"
#include "file_failure.h"
#include "file_replacement.h"
#include "record_file.h"
#include "run.h"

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

void changePaths(support::KeyConsole& keys, support::FileSystem& fs) {
  ConfigRecord cfg;
  LanguageRecord lang;
  support::RecordFile cfgFile(fs);
  support::RecordFile langFile(fs);

  writeLine(kBanner);
  ioCheck();
  writeLine(kCopyright);
  ioCheck();
  writeBlankLine();
  ioCheck();

  cfgFile.assign("mystic.dat");
  cfgFile.openExisting(ConfigRecord::kSize);
  if (std::uint16_t error = ioResult()) {
    // After the screen is given back: not drawn into it.
    support::reportProblemAtEnd(
        support::fileFailureLine(fs, "open", cfgFile.name(), cfgFile.hostPath(), error));
    writeLine("MYSTIC.DAT not found!");
    ioCheck();
    support::terminate(error);
  }
  cfgFile.readRecord(cfg.bytes);
  ioCheck();
  writeLine("Modifying MYSTIC.DAT paths");
  ioCheck();
  writeBlankLine();
  ioCheck();
  for (std::size_t i = 0; i < ConfigRecord::kPathCount; ++i) promptDriveLetter(keys, cfg.path(i));

  // The new record replaces the old one whole or not at all; bytes after it,
  // owner, group, permissions, links and attributes stay.
  cfgFile.close();
  ioCheck();
  support::FileReplacement replacement(fs);
  replacement.begin(cfgFile.hostPath());
  ioCheck();
  replacement.write(cfg.bytes);
  ioCheck();
  replacement.commit();
  ioCheck();

  writeBlankLine();
  ioCheck();
  writeBlankLine();
  ioCheck();
  writeLine("Modifying LANGUAGE.DAT");
  ioCheck();
  writeBlankLine();
  ioCheck();

  // Looked for on the drive just chosen for dataPath.
  support::WorkString name(cfg.dataPath().text());
  name.append("language.dat");
  langFile.assign(name.view());
  langFile.openExisting(LanguageRecord::kSize);
  if (std::uint16_t error = ioResult()) {
    support::reportProblemAtEnd(
        support::fileFailureLine(fs, "open", langFile.name(), langFile.hostPath(), error));
    support::WorkString message(cfg.dataPath().text());
    message.append("LANGUAGE.DAT not found!");
    writeLine(message.view());
    ioCheck();
    support::terminate(error);
  }
  if (langFile.atEnd()) {  // an empty file: no record to edit
    langFile.close();
    ioCheck();
    support::terminate(0);
  }
  do {
    langFile.readRecord(lang.bytes);
    ioCheck();
    for (std::size_t i = 0; i < LanguageRecord::kPathCount; ++i)
      promptDriveLetter(keys, lang.path(i));
    langFile.seek(langFile.position() - 1);
    ioCheck();
    langFile.writeRecord(lang.bytes);
    ioCheck();
  } while (!langFile.atEnd());
  // On the disk before the run ends 0, as MYSTIC.DAT is.
  langFile.flush();
  if (std::uint16_t error = support::pendingIoError())
    support::reportProblemAtEnd(
        support::fileFailureLine(fs, "flush", langFile.name(), langFile.hostPath(), error));
  ioCheck();
  langFile.close();
  ioCheck();
  support::terminate(0);
}

}  // namespace redrivo
