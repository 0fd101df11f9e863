#include "redrivo_run.h"

#include "files/file_failure.h"
#include "files/file_replacement.h"
#include "run/run.h"

namespace redrivo {
namespace {

using support::RecordFile;

void openRecords(RecordFile& file, std::uint16_t recordSize, bool writable) {
  if (writable)
    file.openExisting(recordSize);
  else
    file.openForReading(recordSize);
}

// Looked for on the drive just answered for dataPath.
void openLanguage(PathAnswers& answers, RecordFile& langFile, ConfigRecord& cfg) {
  support::WorkString name(cfg.dataPath().text());
  name.append("language.dat");
  langFile.assign(name.view());
  support::WorkString shown(cfg.dataPath().text());
  shown.append("LANGUAGE.DAT");
  langFile.setShownName(shown.view());
  openRecords(langFile, LanguageRecord::kSize, answers.writes());
  if (std::uint16_t error = support::ioResult()) {
    answers.reportFailure(support::fileFailureLine(
        langFile.fileSystem(), "open", langFile.shownName(), langFile.hostPath(), error));
    if (answers.saysLanguageNotFound()) {
      support::WorkString message(cfg.dataPath().text());
      message.append("LANGUAGE.DAT not found!");
      support::writeLine(message.view());
      support::ioCheck();
    }
    support::terminate(error);
  }
  answers.languageOpened(cfg);
}

// The new record replaces the old one whole or not at all; bytes after it,
// owner, group, permissions, links and attributes stay. The file replaced
// is the one read, still open: never one its name was swapped for since.
void replaceConfig(PathAnswers& answers, const RecordFile& cfgFile, const ConfigRecord& cfg) {
  support::FileReplacement replacement(cfgFile.fileSystem());
  replacement.begin(cfgFile.handle(), cfgFile.hostPath());
  answers.check(cfgFile, FileStep::replace);
  replacement.write(cfg.bytes);
  answers.check(cfgFile, FileStep::replace);
  replacement.commit();
  answers.check(cfgFile, FileStep::replace);
}

}  // namespace

void runRedrivo(support::FileSystem& fs, PathAnswers& answers) {
  ConfigRecord cfg;
  LanguageRecord lang;
  RecordFile cfgFile(fs);
  RecordFile langFile(fs);
  answers.started();

  cfgFile.assign("mystic.dat");
  cfgFile.setShownName("MYSTIC.DAT");
  openRecords(cfgFile, ConfigRecord::kSize, answers.writes());
  if (std::uint16_t error = support::ioResult()) {
    answers.reportFailure(
        support::fileFailureLine(fs, "open", cfgFile.shownName(), cfgFile.hostPath(), error));
    support::writeLine("MYSTIC.DAT not found!");
    support::ioCheck();
    support::terminate(error);
  }
  cfgFile.readRecord(cfg.bytes);
  answers.check(cfgFile, FileStep::read);
  answers.configRead();
  const ConfigRecord read = cfg;
  for (std::size_t i = 0; i < ConfigRecord::kPathCount; ++i) answers.answer({0, i}, cfg.path(i));
  answers.configAnswered(cfg);
  bool changed = cfg.bytes != read.bytes;

  if (answers.checksLanguageFirst()) openLanguage(answers, langFile, cfg);
  // A file no byte of which changes is not written at all.
  if (answers.writes() && changed) replaceConfig(answers, cfgFile, cfg);
  cfgFile.close();
  answers.check(cfgFile, FileStep::close);
  answers.configReplaced();
  if (!answers.checksLanguageFirst()) openLanguage(answers, langFile, cfg);

  // Record by record in place: a run that ends inside leaves the records
  // before the one in hand new and the rest as they were. Each record is on
  // the disk before the next is asked for, so a power cut leaves the same:
  // the disk may not write a file's changed pages in the order written.
  for (std::uint32_t record = 1; !langFile.atEnd(); ++record) {
    support::checkBreak();  // between records, never inside a write
    langFile.readRecord(lang.bytes);
    answers.check(langFile, FileStep::read);
    const LanguageRecord readRecord = lang;
    for (std::size_t i = 0; i < LanguageRecord::kPathCount; ++i)
      answers.answer({record, i}, lang.path(i));
    if (lang.bytes == readRecord.bytes) continue;
    changed = true;
    if (!answers.writes()) continue;
    langFile.seek(langFile.position() - 1);
    answers.check(langFile, FileStep::seek);
    langFile.writeRecord(lang.bytes);
    answers.check(langFile, FileStep::write);
    langFile.flush();
    answers.check(langFile, FileStep::flush);
  }
  langFile.close();
  answers.check(langFile, FileStep::close);
  answers.finished(changed);
  support::terminate(0);
}

}  // namespace redrivo
