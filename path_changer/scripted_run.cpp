#include "scripted_run.h"

#include "change_paths.h"
#include "config_records.h"
#include "dos_path.h"
#include "file_failure.h"
#include "file_replacement.h"
#include "record_file.h"
#include "run.h"

namespace redrivo {
namespace {

using support::checkFile;
using support::ioCheck;
using support::writeLine;

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

std::string configLabel(std::size_t i) { return "MYSTIC.DAT path " + std::to_string(i + 1) + ": "; }
std::string languageLabel(std::uint32_t record, std::size_t i) {
  return "LANGUAGE.DAT record " + std::to_string(record) + " path " + std::to_string(i + 1) + ": ";
}

// "C:\HOST\ = /srv/host/", with " (not there)" for a directory that is not.
void showPath(support::FileSystem& fs, const std::string& label, std::string_view path) {
  std::string host;
  bool there = support::resolveDosDirectory(fs, path, host) == 0;
  if (!there) host = support::intendedHostPath(fs, path);
  host = support::wholeHostPath(fs, host);
  if (host.empty() || (host.back() != '/' && host.back() != '\\')) host += '/';
  writeLine(label + std::string(path) + " = " + host + (there ? "" : " (not there)"));
  ioCheck();
}

// Puts the mapped letter in; prints the path before and after.
void mapPath(const std::string& label, support::ShortStringField path,
             const std::vector<DriveMap>& maps) {
  std::string before(path.text());
  if (char to = mappedDrive(before, maps)) path.setCharAt(1, static_cast<std::uint8_t>(to));
  writeLine(label + before + " -> " + std::string(path.text()));
  ioCheck();
}

// MYSTIC.DAT opened as the dialogue opens it (for reading only when nothing
// is to change), or the "not found" end, the file named on the standard error.
void openConfig(support::RecordFile& cfgFile, bool writable) {
  cfgFile.assign("mystic.dat");
  if (writable)
    cfgFile.openExisting(ConfigRecord::kSize);
  else
    cfgFile.openForReading(ConfigRecord::kSize);
  if (std::uint16_t error = support::ioResult()) {
    support::reportFileFailure(cfgFile.fileSystem(), "open", cfgFile.name(), cfgFile.hostPath(),
                               error);
    writeLine("MYSTIC.DAT not found!");
    ioCheck();
    support::terminate(error);
  }
}

void openLanguage(support::RecordFile& langFile, ConfigRecord& cfg, bool writable) {
  support::WorkString name(cfg.dataPath().text());
  name.append("language.dat");
  langFile.assign(name.view());
  if (writable)
    langFile.openExisting(LanguageRecord::kSize);
  else
    langFile.openForReading(LanguageRecord::kSize);
}

}  // namespace

bool parseDriveMap(std::string_view text, DriveMap& map, std::string& problem) {
  if (text.size() != 3 || text[1] != '=' || !(isLetter(text[0]) || text[0] == '*') ||
      !isLetter(text[2])) {
    problem = "'--map' takes FROM=TO, FROM a drive letter or '*' and TO a drive letter, not '" +
              std::string(text) + "'";
    return false;
  }
  map = {upper(text[0]), text[2]};
  return true;
}

char mappedDrive(std::string_view path, const std::vector<DriveMap>& maps) {
  if (!support::hasDrive(path)) return 0;
  for (const DriveMap& map : maps)
    if (map.from == '*' || map.from == upper(path[0])) return map.to;
  return 0;
}

void showPaths(support::FileSystem& fs) {
  ConfigRecord cfg;
  LanguageRecord lang;
  support::RecordFile cfgFile(fs);
  support::RecordFile langFile(fs);
  openConfig(cfgFile, false);
  cfgFile.readRecord(cfg.bytes);
  checkFile(cfgFile, "read");
  cfgFile.close();
  checkFile(cfgFile, "close");
  for (std::size_t i = 0; i < ConfigRecord::kPathCount; ++i)
    showPath(fs, configLabel(i), cfg.path(i).text());

  openLanguage(langFile, cfg, false);
  if (std::uint16_t error = support::ioResult()) {
    support::reportFileFailure(fs, "open", langFile.name(), langFile.hostPath(), error);
    support::WorkString message(cfg.dataPath().text());
    message.append("LANGUAGE.DAT not found!");
    writeLine(message.view());
    ioCheck();
    support::terminate(error);
  }
  for (std::uint32_t record = 1; !langFile.atEnd(); ++record) {
    langFile.readRecord(lang.bytes);
    checkFile(langFile, "read");
    for (std::size_t i = 0; i < LanguageRecord::kPathCount; ++i)
      showPath(fs, languageLabel(record, i), lang.path(i).text());
  }
  langFile.close();
  checkFile(langFile, "close");
  support::terminate(0);
}

void mapPaths(support::FileSystem& fs, const std::vector<DriveMap>& maps, bool dryRun) {
  ConfigRecord cfg;
  LanguageRecord lang;
  support::RecordFile cfgFile(fs);
  support::RecordFile langFile(fs);
  openConfig(cfgFile, !dryRun);
  cfgFile.readRecord(cfg.bytes);
  checkFile(cfgFile, "read");
  cfgFile.close();
  checkFile(cfgFile, "close");
  std::vector<std::string> before;
  for (std::size_t i = 0; i < ConfigRecord::kPathCount; ++i) {
    before.emplace_back(cfg.path(i).text());
    if (char to = mappedDrive(before.back(), maps))
      cfg.path(i).setCharAt(1, static_cast<std::uint8_t>(to));
  }

  // Unlike the dialogue, nothing is written unless LANGUAGE.DAT is there
  // under the new data path: no operator has seen anything change yet.
  openLanguage(langFile, cfg, !dryRun);
  if (std::uint16_t error = support::ioResult()) {
    support::reportFileFailure(fs, "open", langFile.name(), langFile.hostPath(), error);
    support::terminate(error);
  }
  for (std::size_t i = 0; i < ConfigRecord::kPathCount; ++i) {
    writeLine(configLabel(i) + before[i] + " -> " + std::string(cfg.path(i).text()));
    ioCheck();
  }
  if (!dryRun) {
    // The same replacement as the dialogue's.
    support::FileReplacement replacement(fs);
    replacement.begin(cfgFile.hostPath());
    checkFile(cfgFile, "replace");
    replacement.write(cfg.bytes);
    checkFile(cfgFile, "replace");
    replacement.commit();
    checkFile(cfgFile, "replace");
  }
  for (std::uint32_t record = 1; !langFile.atEnd(); ++record) {
    support::checkBreak();  // between records, never inside a write
    langFile.readRecord(lang.bytes);
    checkFile(langFile, "read");
    for (std::size_t i = 0; i < LanguageRecord::kPathCount; ++i)
      mapPath(languageLabel(record, i), lang.path(i), maps);
    if (dryRun) continue;
    langFile.seek(langFile.position() - 1);
    checkFile(langFile, "seek in");
    langFile.writeRecord(lang.bytes);
    checkFile(langFile, "write");
  }
  langFile.flush();  // on the disk before the run ends 0, as MYSTIC.DAT is
  checkFile(langFile, "flush");
  langFile.close();
  checkFile(langFile, "close");
  support::terminate(0);
}

}  // namespace redrivo
