// The host the fault sweeps run redrivo on: MYSTIC.DAT with bytes after its
// record, an owner, group and mode of its own and a user attribute, in a
// directory whose default access list every new file takes (where the file
// system keeps them), LANGUAGE.DAT with three records, and optionally a second hard link to MYSTIC.DAT (which makes the
// rewrite go in place). The keys put D: in every configuration path and E: in
// every language path.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "record_progress.h"
#include "redrivo_fixture.h"

namespace testing_support {

// Every extended attribute of a file (access lists among them) with its value.
std::map<std::string, std::string> extendedAttributesOf(const std::filesystem::path& file);

class RedrivoSweepHost {
 public:
  static constexpr std::size_t kLanguageRecords = 3;
  static constexpr const char* kLinkName = "MYSTIC.LNK";

  // The language paths get `languageDrive` (E for the keys, D for --map C=D).
  explicit RedrivoSweepHost(bool hardLinked, char languageDrive = 'E');

  // Every key of a complete run, in order.
  static std::string keys();
  EnvList env() const { return host_.env(); }
  const std::filesystem::path& dir() const { return host_.dir.path(); }

  // The records in the order the run writes them.
  std::vector<RecordState> records() const;
  // What is wrong with the host besides the records (copies left beside
  // MYSTIC.DAT, its owner, group, mode, links or extended attributes
  // changed); "" when nothing.
  std::string metadataProblems() const;

 private:
  RedrivoHost host_;
  bool hardLinked_;
  Bytes mysticBefore_, mysticAfter_, languageAfter_;
  ino_t inode_ = 0;
  std::map<std::string, std::string> attributes_;
};

}  // namespace testing_support
