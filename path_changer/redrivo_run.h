// redrivo's one run: MYSTIC.DAT's nine paths and the two of every
// LANGUAGE.DAT record get their drive letters from a source of answers (the
// operator's keys in the dialogue, or --map's maps), and the run opens,
// checks, writes, flushes and replaces the two files in the order that
// source needs.
#pragma once

#include <cstdint>
#include <source_location>
#include <string>

#include "config_records.h"
#include "files/file_system.h"
#include "files/record_file.h"
#include "run/run.h"
#include "text/short_string.h"

namespace redrivo {

// Which path is being answered: one of MYSTIC.DAT's (record 0) or one of a
// LANGUAGE.DAT record's (record 1 and on).
struct PathPlace {
  std::uint32_t record = 0;
  std::size_t index = 0;
};

// What a run on a file did, for a failure that is named.
enum class FileStep { read, close, replace, seek, write, flush };

class PathAnswers {
 public:
  virtual ~PathAnswers() = default;
  // Puts the answered drive letter into the path (or keeps it), showing it
  // as the source does.
  virtual void answer(PathPlace place, support::ShortStringField path) = 0;
  // Whether the run writes at all (a dry run does not: files are opened for
  // reading only).
  virtual bool writes() const { return true; }
  // Whether LANGUAGE.DAT must open under the new data path before anything
  // is written; otherwise it is opened after MYSTIC.DAT is replaced.
  virtual bool checksLanguageFirst() const = 0;

  // The lines around the answers, in the order the run reaches them.
  virtual void started() {}
  virtual void configRead() {}
  virtual void configAnswered(ConfigRecord&) {}  // its nine paths answered
  virtual void languageOpened(ConfigRecord&) {}  // in either order
  virtual void configReplaced() {}               // or not written: no byte changed
  // Before a normal end: whether any path got another letter (a file none
  // of whose bytes changes is not written).
  virtual void finished(bool /*changed*/) {}
  // Whether a LANGUAGE.DAT that does not open gets the "not found" line
  // (after the line naming the failure).
  virtual bool saysLanguageNotFound() const { return true; }

  // A line naming a failed file, given to the operator as the source's
  // console allows.
  virtual void reportFailure(std::string line) = 0;
  // Ends the run when a step on `file` left an error pending.
  void check(const support::RecordFile& file, FileStep step,
             std::source_location where = std::source_location::current()) {
    if (support::pendingIoError() != 0) fail(file, step, where);
  }

 private:
  // Names the failure as the source does, then ends the run with its report.
  [[noreturn]] virtual void fail(const support::RecordFile& file, FileStep step,
                                 const std::source_location& where) = 0;
};

// The whole run, in the current directory; it ends the process.
[[noreturn]] void runRedrivo(support::FileSystem& fs, PathAnswers& answers);

}  // namespace redrivo
