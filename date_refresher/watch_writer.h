// The writer's side of the watch: the bases as FBASES.DAT gives them, a
// pass over one listing (all its entries, or those that could name some
// changed names) by the same rule for one entry a run uses, and what the
// operator and a service manager hear meanwhile. The host's lock is taken
// for each pass that stores and let go after it, so other runs of the
// tools work beside the watch.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "file_base_records.h"
#include "file_lookup.h"
#include "listing_names.h"
#include "listing_flushes.h"
#include "lookup_pool.h"
#include "files/record_file.h"
#include "run/service_notifier.h"
#include "run_report.h"
#include "watch_actions.h"

namespace stampwel {

class WatchWriter final : public WatchActions {
 public:
  // With `jobs` above 1, passes over every entry of a listing (the first
  // pass, rescans) have jobs - 1 threads look entries up ahead, as a run
  // does; the passes over a few changed names are the writer's alone.
  // A lock file that cannot be opened is tried again every
  // `lockRetryMs`; nothing is stored meanwhile.
  WatchWriter(support::FileSystem& fs, const ReportOptions& options,
              support::ServiceNotifier& notifier, unsigned jobs = 1,
              std::int64_t lockRetryMs = 60'000);
  ~WatchWriter() override;

  // The first pass over every base read by the last reloadBases, with the
  // lines a run prints: each base's name, its notes, with --verbose its
  // entries and the summary. `afterBase` is called after each base.
  // `afterBase` hears whether the pass left the listing as its own
  // (WatchActions::passBase).
  void firstPass(const std::function<void(std::size_t, bool)>& afterBase = {});

  bool reloadBases(std::vector<WatchedBase>& bases) override;
  bool passBase(std::size_t base) override;
  bool refreshNames(std::size_t base, const std::vector<ChangedName>& names) override;
  bool listingChanged(std::size_t base) override;
  std::vector<LinkedName> linksOf(std::size_t base) override;
  void rescanning(RescanCause cause, const std::string& directory) override;
  void watching(const WatchCounts& counts) override;
  // The line at the start saying what is watched (not with --quiet).
  void tellWhatIsWatched();
  void caughtUp() override;
  void heartbeat() override;

 private:
  // One pass over the base's listing; `names` null: every entry. `report`
  // hears every entry; with `changeLines` each stored change is a line on
  // the standard error. A pending break ends the process after the listing
  // is closed. A failure that would end a run ends only this pass: what was
  // stored stays, the listing is closed, the lock let go, and the failure
  // said once while it holds. Returns false then.
  bool refreshBase(std::size_t base, const std::vector<ChangedName>* names, RunReport& report,
                   bool changeLines);
  void passOver(std::size_t base, const std::vector<ChangedName>* names, RunReport& report,
                bool changeLines);
  // The host's lock, waited for while another run holds it or while its
  // file cannot be opened: the watch never stores without it, but where
  // the file system cannot lock at all.
  // "base Games added" (removed, changed) for what a new reading of
  // FBASES.DAT changed, unless --quiet.
  void tellBasesChanged(const std::vector<FileBaseRecord>& before,
                        const std::vector<FileBaseRecord>& after);
  void takeLock();
  void releaseLock();
  void sendStatus();
  // The listing at `path` as it is now: none where it is not there.
  ListingStamp stampNow(const std::string& path);
  // The links the lookups of the pass found, the base's from now on (`all`:
  // in place of those known, as a pass over every entry finds them all).
  void takeLinksFound(std::size_t base, bool all);
  // Whether each stored entry still holds what its store left.
  static bool entriesHold(support::RecordFile& file,
                          const std::vector<std::pair<std::uint32_t, ListingEntry>>& stored);
  // Listings kept open between passes, by path, with their names once
  // read: the one for `path` (null when none), one let go, one kept
  // (another let go to make room).
  struct KeptListing {
    std::unique_ptr<support::RecordFile> file;
    std::uint64_t used = 0;
    ListingNames names;
  };
  KeptListing* keptListing(const std::string& path);
  void letGoOfListing(const std::string& path);
  void keepListing(const std::string& path, std::unique_ptr<support::RecordFile> file,
                   ListingNames names);

  support::FileSystem& fs_;
  ReportOptions options_;
  support::ServiceNotifier& notifier_;
  bool assumeDates_;
  support::RecordFile listFile_;
  support::RecordFile noNextBase_;  // never open: no next base is readied
  FileLookup lookup_;
  FileLookup::Cursor cursor_;
  // Made after what its threads use, so it stops them before those go.
  std::optional<LookupPool> pool_;
  std::vector<FileBaseRecord> records_;
  bool basesRead_ = false;  // FBASES.DAT was read once
  std::vector<std::string> listingPaths_;  // each base's listing on this system
  std::vector<std::string> filesDirectories_;  // where its plain names are, on this system
  // Each listing (by path) as the last pass over it left it: the stamp its
  // own stores left. None: not known to be as a pass left it.
  std::map<std::string, ListingStamp> left_;
  bool leftAsItsOwn_ = true;  // the last pass left its listing so
  std::map<std::string, KeptListing> kept_;
  std::size_t keptMost_;  // listings kept open at most
  std::size_t flushBatch_;
  std::uint64_t uses_ = 0;
  std::vector<BaseNote> noted_;            // the note given that still holds
  std::vector<bool> failing_;              // its last pass failed (and that was said)
  std::vector<std::vector<LinkedName>> links_;  // the links its entries name
  std::intptr_t lock_ = -1;
  // The lock file last held, kept open between passes: a file made anew
  // since is not taken while a run still holds the removed one.
  std::intptr_t keptLock_ = -1;
  std::int64_t lockRetryMs_;
  bool lockUnsupportedNoted_ = false;
  bool lockUnopenedNoted_ = false;  // and still so
  bool ready_ = false;
  WatchCounts counts_;  // what the status line says is watched
  std::string lastStored_;  // when a date was last stored, as local time
  std::string statusSent_;  // the status line sent last
  std::uint64_t datesStored_ = 0;
};


// Ends the watch if a break is pending: the keyboard's break, and SIGHUP
// on a terminal, as it ends a run (status 255); anything else that asks it
// to end (SIGTERM, SIGINT sent by another process) with 0, the end it was
// asked for.
void endWatchOnBreak();

}  // namespace stampwel
