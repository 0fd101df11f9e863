// A listing open for the run, and the terms it is refreshed under: the
// entries there at open are the run's (one the host adds meanwhile is left
// for the next run), the file opened is the one refreshed, a file cut short
// meanwhile is a failure, and what was stored reaches the disk before the
// run ends well: the listing is closed into `flushes`, which flushes it
// with others later by the descriptor it was stored through, so the file
// whose name was found to lead to it at its close is the file flushed. The
// run's loop asks this object where the listing ends; nothing else decides
// it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "file_base_records.h"
#include "listing_flushes.h"
#include "files/record_file.h"

namespace stampwel {

class OpenListing {
 public:
  // With `writes` false (a dry run) the listing is opened for reading only.
  OpenListing(support::RecordFile& file, ListingFlushes& flushes, bool writes)
      : file_(file), flushes_(flushes), writes_(writes) {}

  // Opens the listing under `name`; a failure ends the run. With no
  // descriptor left, the listings held for their flush are flushed first.
  void open(std::string_view name);
  // Takes the file as opened under `name` already (kept open since an
  // earlier pass, its name found to lead to it and no one's write since),
  // from its first entry.
  void adopt(std::string_view name);
  // How many times the listing was found replaced and opened anew.
  int replacements() const { return replacements_; }
  // The run's entries: those counted at open.
  std::uint32_t count() const { return count_; }
  // The file as opened: its volume and number tell it from another.
  const support::FileInfo& identity() const { return file_.infoAtOpen(); }
  support::RecordFile& file() { return file_; }

  // Reads entry `index`, the next in order, into `entry`; now and then it
  // also looks whether the file was cut short. A failure ends the run.
  void read(std::uint32_t index, ListingEntry& entry);
  // Ends the listing: the entries after the run's, were there a partial one
  // (a listing shorter than one entry is passed over), a cut, and the close
  // into the flushes; any failure ends the run. Returns true when the listing's
  // name led to another file by then (the host replaced it by a rename, so
  // the stores went into the file it let go): that file is now open in its
  // place, for the run to refresh too. A listing replaced more than
  // kMaxReplacements times ends the run with kLockViolation (33).
  bool close();
  // close() in its steps, for a caller that looks at the file between them
  // or keeps it open: the checks of the end, telling whether the name led
  // to another file; the close into the flushes, or a flush alone with the
  // file kept open (`keep`, where its name still leads to it); the other
  // file opened.
  bool endEntries();
  void closeInto(bool keep);
  void openReplacement();
  // What the name led to at endEntries, where it led to this file: its
  // size and times as the stores before left them. Null where it did not.
  const support::FileInfo* named() const { return namedHere_ ? &named_ : nullptr; }

  static constexpr int kMaxReplacements = 3;

 private:
  void openUnderName();
  // Whether the listing's name leads to another file than the one open.
  bool replaced();

  support::RecordFile& file_;
  ListingFlushes& flushes_;
  bool writes_;
  std::uint32_t count_ = 0;
  std::string name_;
  int replacements_ = 0;  // since the first open under this name
  support::FileInfo named_;
  bool namedHere_ = false;
};

}  // namespace stampwel
