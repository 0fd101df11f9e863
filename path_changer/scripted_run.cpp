#include "scripted_run.h"

#include "config_records.h"
#include "text/display.h"
#include "files/dos_path.h"
#include "files/file_failure.h"
#include "system/process.h"
#include "redrivo_run.h"
#include "run/run.h"

namespace redrivo {
namespace {

using support::ioCheck;
using support::writeLine;

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

std::string configLabel(std::size_t i) { return "MYSTIC.DAT path " + std::to_string(i + 1) + ": "; }
std::string languageLabel(std::uint32_t record, std::size_t i) {
  return "LANGUAGE.DAT record " + std::to_string(record) + " path " + std::to_string(i + 1) + ": ";
}

// "C:\HOST\ = /srv/host/", with " (not there)" for a directory that is not:
// the directories found as they are spelt on disk, the rest as stored.
void showPath(support::FileSystem& fs, const std::string& label, std::string_view path) {
  support::PathLead lead = support::wherePathLeads(fs, path);
  std::string& last = lead.missing.empty() ? lead.found : lead.missing;
  if (last.back() != '/' && last.back() != '\\') last += '/';
  bool utf8 = support::boundConsole().showsUtf8();
  std::string line;
  support::appendForDisplay(line, label + std::string(path) + " = ", utf8, false);
  line += support::shownPathLead(lead, utf8);
  if (!lead.missing.empty()) line += " (not there)";
  support::writeShownLine(std::move(line));
  ioCheck();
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
  std::size_t index = 0;
  return mappedDrive(path, maps, index);
}

char mappedDrive(std::string_view path, const std::vector<DriveMap>& maps, std::size_t& index) {
  if (!support::hasDrive(path)) return 0;
  for (index = 0; index < maps.size(); ++index)
    if (maps[index].from == '*' || maps[index].from == upper(path[0])) return maps[index].to;
  return 0;
}

namespace {

// Failures are named at once: the standard output is the console.
class ScriptedAnswers : public PathAnswers {
 public:
  void reportFailure(std::string line) override { support::reportProblem(line); }

 private:
  [[noreturn]] void fail(const support::RecordFile& file, FileStep step,
                         const std::source_location& where) override {
    static constexpr const char* kDoing[] = {"read", "close", "replace", "seek in", "write", "flush"};
    support::failOnFile(file, kDoing[static_cast<int>(step)], where);
  }
};

// --show: each path as it is and where it leads; nothing is written.
class ShowAnswers final : public ScriptedAnswers {
 public:
  explicit ShowAnswers(support::FileSystem& fs) : fs_(fs) {}

  void answer(PathPlace place, support::ShortStringField path) override {
    showPath(fs_, place.record == 0 ? configLabel(place.index) : languageLabel(place.record, place.index),
             path.text());
  }
  bool writes() const override { return false; }
  bool checksLanguageFirst() const override { return true; }

 private:
  support::FileSystem& fs_;
};

// --map: the letters come from the maps. Nothing is written unless
// LANGUAGE.DAT is there under the new data path, since no operator has seen
// anything change; MYSTIC.DAT's paths are printed once that is known, or in
// a dry run at once, so that its plan shows up to where a run would stop.
class MapAnswers final : public ScriptedAnswers {
 public:
  MapAnswers(const std::vector<DriveMap>& maps, bool dryRun)
      : maps_(maps), dryRun_(dryRun), used_(maps.size(), false) {}

  void answer(PathPlace place, support::ShortStringField path) override {
    std::string before(path.text());
    std::size_t map = 0;
    if (char to = mappedDrive(before, maps_, map)) {
      path.setCharAt(1, static_cast<std::uint8_t>(to));
      used_[map] = true;
    }
    if (place.record == 0) {
      before_.push_back(std::move(before));
      return;
    }
    writeLine(languageLabel(place.record, place.index) + before + " -> " +
              std::string(path.text()));
    ioCheck();
  }
  bool writes() const override { return !dryRun_; }
  bool checksLanguageFirst() const override { return true; }

  void configAnswered(ConfigRecord& cfg) override {
    if (dryRun_) showConfig(cfg);
  }
  void languageOpened(ConfigRecord& cfg) override {
    if (!dryRun_) showConfig(cfg);
  }

  // Nothing was shown of the paths yet: a "not found" line would stand alone.
  bool saysLanguageNotFound() const override { return false; }

  // A map that fitted no path is told: a mistyped letter is not a success.
  void finished(bool changed) override {
    for (std::size_t i = 0; i < maps_.size(); ++i) {
      if (used_[i]) continue;
      std::string line = maps_[i].from == '*'
                             ? std::string("no path is stored with a drive letter")
                             : "no path is stored on " + std::string(1, maps_[i].from) + ":";
      if (!changed) line += dryRun_ ? "; nothing would be changed" : "; nothing was changed";
      support::reportProblem(line);
    }
  }

 private:
  void showConfig(ConfigRecord& cfg) {
    for (std::size_t i = 0; i < ConfigRecord::kPathCount; ++i) {
      writeLine(configLabel(i) + before_[i] + " -> " + std::string(cfg.path(i).text()));
      ioCheck();
    }
  }

  const std::vector<DriveMap>& maps_;
  bool dryRun_;
  std::vector<std::string> before_;  // MYSTIC.DAT's paths as read
  std::vector<bool> used_;           // each map fitted a path
};

}  // namespace

void showPaths(support::FileSystem& fs) {
  ShowAnswers answers(fs);
  runRedrivo(fs, answers);
}

void mapPaths(support::FileSystem& fs, const std::vector<DriveMap>& maps, bool dryRun) {
  MapAnswers answers(maps, dryRun);
  runRedrivo(fs, answers);
}

}  // namespace redrivo
