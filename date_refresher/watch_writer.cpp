#include "watch_writer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <exception>
#include <optional>
#include <thread>
#include <utility>

#include "entry_writer.h"
#include "listing_pass.h"
#include "files/dos_path.h"
#include "files/file_failure.h"
#include "files/host_path.h"
#include "files/host_lock.h"
#include "open_listing.h"
#include "run/run.h"
#include "system/break_signals.h"
#include "system/clock.h"
#include "system/dos_errors.h"
#include "system/process.h"
#include "text/display.h"
#include "text/folded_names.h"
#include "text/short_string.h"
#include "watch_core.h"

namespace stampwel {
namespace {

constexpr std::int64_t kLockRetryMs = 100;
// Entries of a listing from which a pass over all of them takes the lookup threads.
constexpr std::uint32_t kEntriesForThreads = 256;
// Asked for at a time during the first pass, so a large host's start is
// not cut off by the manager's start timeout.
constexpr std::int64_t kStartExtensionMicros = 60'000'000;

// The directory the base's plain names are looked up in, as stored.
std::string plainNamesDirectory(std::string_view filesPath) {
  support::WorkString path(filesPath);
  // The letter stands in for a file name, added with no separator as the path is plain text:
  // "C:\F\" becomes "C:\F\X" and "C:\F\G" becomes "C:\F\GX", both in the directory F.
  path.append("X");
  return std::string(support::splitLastSegment(path.view()).directory);
}

// The directory on this system, as far as it is there and as it would be
// named beyond that.
std::string hostDirectoryOf(support::FileSystem& fs, std::string_view dosDirectory) {
  std::string host;
  std::string_view missing;
  support::resolveDosDirectoryPart(fs, dosDirectory, host, missing);
  std::size_t at = 0;
  // Adds the part that is not there one name at a time. Empty names between doubled separators are
  // skipped, so "A\\B" adds just A and B.
  while (at < missing.size()) {
    std::size_t end = at;
    while (end < missing.size() && !support::isDosSeparator(missing[end])) ++end;
    if (end > at) host = support::joinHostPath(host, fs.hostNameOf(missing.substr(at, end - at)));
    at = end + 1;
  }
  return host.empty() ? "." : host;
}

std::string localTimeNow() {
  std::tm local{};
  std::int64_t seconds = static_cast<std::int64_t>(std::time(nullptr));
  if (!support::localTimeOf(seconds, local)) return "?";
  // The text takes 19 characters and its end mark.
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

const char* causeText(RescanCause cause) {
  switch (cause) {
    case RescanCause::eventsLost: return "changes may have been missed";
    case RescanCause::directoryGone: return "the directory was removed or replaced";
    case RescanCause::directoryCame: return "the directory is there now";
    case RescanCause::directoryAppeared: return "the directory is there again";
    case RescanCause::pathChanged:
      return "a directory on the way to it was renamed, removed or replaced, or a link re-pointed";
    case RescanCause::mounted: return "a file system was mounted or unmounted on the way to it";
    case RescanCause::hostMoved:
      return "it no longer leads to the host directory the watch works in, which it goes on "
             "watching; restart the watch to follow the name";
    case RescanCause::unwatchable: return "the directory cannot be watched; it is looked at every poll interval";
    case RescanCause::polled: return "its file system tells nothing of changes; it is looked at every poll interval";
    case RescanCause::audit: return "the pass at the audit interval";
  }
  return "";
}

// 1807 as "1,807".
std::string thousands(std::size_t number) {
  std::string digits = std::to_string(number);
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

}  // namespace

void endWatchOnBreak() {
  if (!support::breakPending()) return;
  if (support::breakEndsAsARun()) support::checkBreak();
  support::terminate(0);
}

WatchWriter::WatchWriter(support::FileSystem& fs, const ReportOptions& options,
                         support::ServiceNotifier& notifier, unsigned jobs,
                         std::int64_t lockRetryMs)
    : fs_(fs),
      options_(options),
      notifier_(notifier),
      assumeDates_(!RunReport(fs, options).tellsMissing()),
      listFile_(fs),
      noNextBase_(fs),
      lookup_(fs),
      keptMost_(support::filesToKeepOpen()),
      flushBatch_(ListingFlushes::batchSizeFor(support::openFileLimit())),
      lockRetryMs_(lockRetryMs) {
  if (jobs > 1) pool_.emplace(lookup_, jobs - 1);
  if (pool_ && pool_->threadCount() == 0) pool_.reset();  // none to be had: all on this thread
  if (pool_) pool_->letBreaksWait();
}

WatchWriter::~WatchWriter() {
  releaseLock();
  support::releaseHostLock(keptLock_);
  while (!kept_.empty()) letGoOfListing(kept_.begin()->first);
}

bool WatchWriter::reloadBases(std::vector<WatchedBase>& bases) {
  support::RecordFile baseFile(fs_);
  baseFile.assign("FBASES.DAT");
  baseFile.openForReading(FileBaseRecord::kSize);
  if (support::ioResult() != 0) return false;
  std::vector<FileBaseRecord> records;
  while (!baseFile.atEnd()) {
    FileBaseRecord record;
    baseFile.readRecord(record.bytes);
    if (support::ioResult() != 0) {
      baseFile.close();
      support::ioResult();
      return false;
    }
    records.push_back(record);
  }
  baseFile.close();
  support::ioResult();
  bases.clear();
  listingPaths_.clear();
  filesDirectories_.clear();
  for (FileBaseRecord& record : records) {
    WatchedBase base;
    // From a pointer and a size: g++ 12 warns falsely (-Wrestrict) on the
    // assign from the record's byte iterators when it inlines it for ARM.
    base.identity.assign(reinterpret_cast<const char*>(record.bytes.data()), record.bytes.size());
    base.fileDirectories.push_back(hostDirectoryOf(fs_, plainNamesDirectory(record.filesPath().text())));
    filesDirectories_.push_back(base.fileDirectories.front());
    support::WorkString listingName(record.listingName().text());
    listingName.append(".DIR");
    std::string hostPath;
    support::resolveDosPath(fs_, listingName.view(), hostPath);
    listingPaths_.push_back(hostPath);
    std::string directory = support::hostParent(hostPath);
    base.listingDirectory = directory.empty() ? "." : directory;
    base.listingName = support::hostName(hostPath);
    bases.push_back(std::move(base));
  }
  // A base that is not the same as before starts with its notes untold.
  std::vector<BaseNote> noted(records.size(), BaseNote::none);
  std::vector<bool> failing(records.size(), false);
  std::vector<std::vector<LinkedName>> links(records.size());
  for (std::size_t i = 0; i < records.size(); ++i)
    for (std::size_t j = 0; j < records_.size(); ++j)
      if (records_[j].bytes == records[i].bytes) {
        noted[i] = noted_[j];
        failing[i] = failing_[j];
        links[i] = links_[j];
      }
  links_ = std::move(links);
  if (basesRead_) tellBasesChanged(records_, records);
  basesRead_ = true;
  records_ = std::move(records);
  noted_ = std::move(noted);
  failing_ = std::move(failing);
  return true;
}

void WatchWriter::tellBasesChanged(const std::vector<FileBaseRecord>& before,
                                   const std::vector<FileBaseRecord>& after) {
  if (options_.quiet) return;
  // Records the same byte for byte are the same base; of the rest, one of
  // the same name is that base changed.
  std::vector<bool> kept(before.size(), false), matched(after.size(), false);
  for (std::size_t i = 0; i < after.size(); ++i)
    for (std::size_t j = 0; j < before.size() && !matched[i]; ++j)
      if (!kept[j] && before[j].bytes == after[i].bytes) kept[j] = matched[i] = true;
  auto nameOf = [](const FileBaseRecord& record) {
    FileBaseRecord copy = record;
    return std::string(copy.name().text());
  };
  auto tell = [&](const FileBaseRecord& record, const char* what) {
    support::reportProblem("base " + support::shownOnStandardError(nameOf(record)) + " " + what);
  };
  for (std::size_t i = 0; i < after.size(); ++i) {
    if (matched[i]) continue;
    bool changed = false;
    for (std::size_t j = 0; j < before.size() && !changed; ++j)
      if (!kept[j] && nameOf(before[j]) == nameOf(after[i])) kept[j] = changed = true;
    tell(after[i], changed ? "changed" : "added");
  }
  for (std::size_t j = 0; j < before.size(); ++j)
    if (!kept[j]) tell(before[j], "removed");
}

void WatchWriter::firstPass(const std::function<void(std::size_t, bool)>& afterBase) {
  RunReport report(fs_, options_);
  std::int64_t extended = 0;  // when more start time was last asked for
  for (std::size_t base = 0; base < records_.size(); ++base) {
    endWatchOnBreak();
    // More start time, at the start and then before what was asked runs out.
    std::int64_t now = support::monotonicMilliseconds();
    if (base == 0 || now - extended >= kStartExtensionMicros / 2000) {
      notifier_.extendTimeout(kStartExtensionMicros);
      extended = now;
    }
    support::writeLine(records_[base].name().text());
    support::ioCheck();
    if (refreshBase(base, nullptr, report, false)) {
      noted_[base] = report.endBase();
    }
    if (afterBase) afterBase(base, leftAsItsOwn_);
  }
  endWatchOnBreak();
  report.endRun();
}

bool WatchWriter::passBase(std::size_t base) {
  // Notes only when they start to hold: each kind told once while it does.
  RunReport report(fs_, ReportOptions{.verbose = false, .quiet = options_.quiet, .dryRun = options_.dryRun});
  if (!refreshBase(base, nullptr, report, options_.verbose)) return true;
  noted_[base] = report.endBase(noted_[base]);
  return leftAsItsOwn_;
}

bool WatchWriter::refreshNames(std::size_t base, const std::vector<ChangedName>& names) {
  // A pass that failed left entries behind that these names do not cover.
  if (failing_[base]) return passBase(base);
  RunReport report(fs_, ReportOptions{.verbose = false, .quiet = true, .dryRun = options_.dryRun});
  refreshBase(base, &names, report, options_.verbose);
  return leftAsItsOwn_;
}

bool WatchWriter::refreshBase(std::size_t base, const std::vector<ChangedName>* names,
                              RunReport& report, bool changeLines) {
  std::string shownBase = support::shownOnStandardError(records_[base].name().text());
  leftAsItsOwn_ = true;
  try {
    support::RecoverableFailures recoverable;
    passOver(base, names, report, changeLines);
  } catch (const support::RunFailure& failure) {
    // The lock went with the pass, after what it stored was flushed.
    lookup_.releaseCursor(cursor_);
    lookup_.endBase();
    support::ioResult();
    left_.erase(listingPaths_[base]);
    letGoOfListing(listingPaths_[base]);
    if (!failing_[base]) {
      std::string why = failure.problem;
      if (why.empty())
        why = support::shownOnStandardError(records_[base].listingName().text()) +
              ".DIR: " + support::describeErrorNumber(failure.number);
      support::reportProblem(shownBase + ": " + why + "; trying again when it changes");
    }
    failing_[base] = true;
    return false;
  }
  if (failing_[base] && !options_.quiet)
    support::reportProblem(shownBase + ": its listing is refreshed again");
  failing_[base] = false;
  return true;
}

namespace {

ListingStamp stampOf(const support::FileInfo& info) {
  ListingStamp stamp;
  stamp.exists = true;
  stamp.volume = info.volume;
  stamp.fileId = info.fileId;
  stamp.size = info.size;
  stamp.modified = info.modifiedSeconds * 1'000'000'000 + info.modifiedNanoseconds;
  stamp.changed = info.changedNanoseconds;
  return stamp;
}

}  // namespace

ListingStamp WatchWriter::stampNow(const std::string& path) {
  support::FileInfo info;
  if (fs_.basicInfoAt(support::FileSystem::kCurrentDirectory, path.c_str(), info) != 0)
    return {};
  if (info.fileId == 0) fs_.identityAt(support::FileSystem::kCurrentDirectory, path.c_str(), info);
  return stampOf(info);
}

bool WatchWriter::listingChanged(std::size_t base) {
  auto left = left_.find(listingPaths_[base]);
  return left == left_.end() || stampNow(listingPaths_[base]) != left->second;
}

WatchWriter::KeptListing* WatchWriter::keptListing(const std::string& path) {
  auto found = kept_.find(path);
  if (found == kept_.end()) return nullptr;
  found->second.used = ++uses_;
  return &found->second;
}

void WatchWriter::letGoOfListing(const std::string& path) {
  auto found = kept_.find(path);
  if (found == kept_.end()) return;
  if (found->second.file->isOpen()) found->second.file->close();
  support::ioResult();
  kept_.erase(found);
}

void WatchWriter::keepListing(const std::string& path, std::unique_ptr<support::RecordFile> file,
                              ListingNames names) {
  // The one used longest ago makes room.
  while (!kept_.empty() && kept_.size() >= keptMost_) {
    auto oldest = std::min_element(kept_.begin(), kept_.end(), [](const auto& a, const auto& b) {
      return a.second.used < b.second.used;
    });
    letGoOfListing(oldest->first);
  }
  kept_[path] = KeptListing{std::move(file), ++uses_, std::move(names)};
}

void WatchWriter::passOver(std::size_t base, const std::vector<ChangedName>* names,
                           RunReport& report, bool changeLines) {
  FileBaseRecord& record = records_[base];
  support::WorkString listingName(record.listingName().text());
  listingName.append(".DIR");
  const std::string& path = listingPaths_[base];
  const bool writes = !options_.dryRun;
  // Let go however the pass ends; after the flushes below when it ends well.
  struct LockHeld {
    WatchWriter& writer;
    ~LockHeld() { writer.releaseLock(); }
  } held{*this};
  if (writes) takeLock();
  report.startBase(record.name().text(), record.filesPath().text());
  // The listing as the pass before left it, looked at while the lock is
  // held: written since by someone else, every entry is passed over. A
  // listing kept open from then is used while its name leads to it.
  ListingStamp before = stampNow(path);
  auto left = left_.find(path);
  bool asLeft = left != left_.end() && left->second == before && before.exists;
  if (!asLeft) {
    names = nullptr;
    letGoOfListing(path);
  }
  KeptListing* keptEntry = writes && asLeft ? keptListing(path) : nullptr;
  support::RecordFile* kept = keptEntry ? keptEntry->file.get() : nullptr;
  std::unique_ptr<support::RecordFile> opened;
  if (!kept && writes && keptMost_ > 0) opened = std::make_unique<support::RecordFile>(fs_);
  support::RecordFile& file = kept ? *kept : opened ? *opened : listFile_;
  // Its names, read once for a listing kept open: a pass over a few names
  // then finds their entries without going over every one.
  ListingNames openedNames;
  ListingNames* index = keptEntry ? &keptEntry->names : opened ? &openedNames : nullptr;
  // A watch flushes what it stored before it lets the host's lock go, also
  // when the pass fails after storing.
  ListingFlushes flushes(fs_, flushBatch_);
  OpenListing listing(file, flushes, writes);
  struct FlushedOnFailure {
    support::RecordFile* file;  // none once a kept listing was let go
    ListingFlushes& flushes;
    ~FlushedOnFailure() {
      if (std::uncaught_exceptions() == 0) return;
      if (file && file->isOpen()) {
        file->flush();
        file->close();
      }
      flushes.flushWhatItCan();
      support::ioResult();
    }
  } flushedOnFailure{&file, flushes};
  if (kept) {
    listing.adopt(listingName.view());
  } else {
    listing.open(listingName.view());
  }
  // What the directories held at the pass before is not what they hold now.
  lookup_.startBase(static_cast<std::uint32_t>(base));
  // A few names: looked up by whole paths in the directory the watch
  // followed there, without resolving or opening it.
  if (names) lookup_.knowDirectory(record.filesPath().text(), filesDirectories_[base]);
  bool stored = false;
  // The entries this pass stored, as read back after: still so once the
  // listing's stamp is taken, or another process wrote over them between.
  std::vector<std::pair<std::uint32_t, ListingEntry>> storedHere;
  for (;;) {
    lookup_.setOpenListing(listing.identity());
    EntryWriter writer(file, record.filesPath().text(), lookup_, cursor_, report, writes,
                       assumeDates_);
    std::uint32_t count = listing.count();
    std::optional<ChangedNameIndex> changed;
    std::vector<std::uint32_t> candidates;
    if (names) {
      changed.emplace(*names);
      if (index && (index->count() == count || index->read(file, count)))
        candidates = index->entriesNaming(file, *changed);
      else
        candidates = entriesNaming(file, count, *changed);
    }
    // A pass over every entry of a listing of some length has them looked
    // up ahead on the lookup threads, as a run does (for a few, waking the
    // threads costs more than they save).
    ListingPass pass{listing,
                     writer,
                     !names && pool_ && count >= kEntriesForThreads ? &*pool_ : nullptr,
                     record.filesPath().text(),
                     &noNextBase_,
                     0,
                     assumeDates_};
    passOverEntries(
        pass, count, names ? &candidates : nullptr, [] { return support::breakPending(); },
        [&](std::uint32_t index, ListingEntry& entry, PackedDateTime, PackedDateTime now) {
          if (writes) {
            stored = true;
            ++datesStored_;
            storedHere.emplace_back(index, entry);
          }
          if (changeLines)
            support::reportProblem(support::shownOnStandardError(record.name().text()) + ": " +
                                   support::shownOnStandardError(entry.fileName().text()) + " " +
                                   formatPackedDateTime(now) +
                                   (writes ? "" : " (dry run: not stored)"));
        });
    lookup_.releaseCursor(cursor_);
    lookup_.endBase();
    if (support::breakPending()) {
      // Ended between entries: what was stored reaches the disk, the rest
      // of the listing waits for the next start's pass.
      file.flush();
      support::checkFile(file, "flush listing");
      file.close();
      support::checkFile(file, "close listing");
      flushedOnFailure.file = nullptr;  // closed, and may go with its kept entry
      letGoOfListing(path);
      break;
    }
    // Past the entries looked at, to where the listing's end is checked.
    if (names) file.seek(count);
    bool again = listing.endEntries();
    if (!again && writes) {
      // The stamp its own stores left: the name's look at the end, taken
      // after the last store and before the lock is let go; and what it
      // stored still there after it, or the listing unchanged where it
      // stored nothing. Otherwise another process wrote it meanwhile.
      const support::FileInfo* named = listing.named();
      ListingStamp after = named ? stampOf(*named) : stampNow(path);
      bool own = storedHere.empty() ? after == before : entriesHold(file, storedHere);
      if (own)
        left_[path] = after;
      else
        left_.erase(path);
      leftAsItsOwn_ = own;
    }
    listing.closeInto(keptMost_ > 0 && (kept || opened));
    if (!again) break;
    listing.openReplacement();
    if (index) *index = ListingNames();  // of the file let go
    storedHere.clear();
    before = stampNow(path);
    report.listingReplaced(listingName.view());
  }
  flushes.flushAll();
  if (opened && opened->isOpen()) keepListing(path, std::move(opened), std::move(openedNames));
  takeLinksFound(base, names == nullptr);
  if (!writes) left_[path] = before;
  releaseLock();
  endWatchOnBreak();
  if (stored) {
    lastStored_ = localTimeNow();
    if (ready_) sendStatus();
  }
}

void WatchWriter::takeLinksFound(std::size_t base, bool all) {
  std::vector<LinkedName> links = all ? std::vector<LinkedName>() : links_[base];
  for (const std::string& found : lookup_.takeLinksFound()) {
    std::string target;
    if (fs_.canonicalPath(found, target) != 0) continue;
    LinkedName link{{support::hostParent(found), support::hostName(found)},
                    {support::hostParent(target), support::hostName(target)}};
    if (std::find(links.begin(), links.end(), link) == links.end()) links.push_back(link);
  }
  std::sort(links.begin(), links.end());
  links_[base] = std::move(links);
}

std::vector<LinkedName> WatchWriter::linksOf(std::size_t base) { return links_[base]; }

bool WatchWriter::entriesHold(support::RecordFile& file,
                              const std::vector<std::pair<std::uint32_t, ListingEntry>>& stored) {
  ListingEntry now;
  for (const auto& [index, entry] : stored) {
    file.seek(index);
    file.readRecord(now.bytes);
    if (support::ioResult() != 0 || now.bytes != entry.bytes) return false;
  }
  return true;
}

void WatchWriter::takeLock() {
  bool waitNoted = false;
  for (;;) {
    // The file held last, kept open: taken again where its name still leads to it.
    if (std::optional<support::HostLockAttempt> again = support::relockKeptFile(keptLock_)) {
      if (again->outcome == support::HostLockOutcome::held) {
        lock_ = std::exchange(keptLock_, -1);
        return;
      }
    }
    support::HostLockAttempt attempt = support::lockCurrentDirectory();
    switch (attempt.outcome) {
      case support::HostLockOutcome::held:
        if (keptLock_ >= 0 && !support::sameLockFile(keptLock_, attempt.handle) &&
            support::heldElsewhere(keptLock_)) {
          // The file was removed while a run held it, and made anew.
          support::releaseHostLock(attempt.handle);
          attempt.outcome = support::HostLockOutcome::busy;
          attempt.holder.program = "a run holding the lock file that was removed";
          break;
        }
        support::releaseHostLock(std::exchange(keptLock_, -1));
        if (std::exchange(lockUnopenedNoted_, false) && !options_.quiet)
          support::reportProblem("the host's lock file opens again; storing again");
        lock_ = attempt.handle;
        return;
      case support::HostLockOutcome::unsupported:
        if (!lockUnsupportedNoted_ && !options_.quiet)
          support::reportProblem("cannot lock this host directory (" + attempt.reason +
                                 "); storing without a guard against another run");
        lockUnsupportedNoted_ = true;
        return;
      case support::HostLockOutcome::cannotOpen:
        // Said even with --quiet: nothing is stored until it opens.
        if (!std::exchange(lockUnopenedNoted_, true))
          support::reportProblem("cannot open the host's lock file " +
                                 support::hostPathOnStandardError(
                                     support::wholeHostPath(fs_, support::kHostLockName)) +
                                 " (" + attempt.reason +
                                 "); storing nothing until it opens, trying again every " +
                                 std::to_string((lockRetryMs_ + 999) / 1000) + " s");
        for (std::int64_t waited = 0; waited < lockRetryMs_; waited += kLockRetryMs) {
          endWatchOnBreak();
          std::this_thread::sleep_for(std::chrono::milliseconds(kLockRetryMs));
        }
        continue;
      case support::HostLockOutcome::busy:
        break;
    }
    if (!waitNoted && !options_.quiet) {
      std::string holder = attempt.holder.program.empty() ? "another run" : attempt.holder.program;
      if (attempt.holder.processId > 0)
        holder += " (process " + std::to_string(attempt.holder.processId) + ")";
      support::reportProblem(support::shownOnStandardError(holder) +
                             " is working on this host; waiting for it to end");
    }
    waitNoted = true;
    endWatchOnBreak();
    std::this_thread::sleep_for(std::chrono::milliseconds(kLockRetryMs));
  }
}

void WatchWriter::releaseLock() {
  if (lock_ < 0) return;
  support::releaseHostLock(std::exchange(keptLock_, -1));
  keptLock_ = support::unlockHostLock(std::exchange(lock_, -1));
}

void WatchWriter::rescanning(RescanCause cause, const std::string& directory) {
  // The quiet option silences only the routine audit; lost events and unwatchable directories are
  // still told.
  if (options_.quiet && cause == RescanCause::audit) return;
  std::string where = directory.empty() ? std::string("every base")
                                        : support::hostPathOnStandardError(directory);
  support::reportProblem("looking at " + where + " again: " + causeText(cause));
}

void WatchWriter::watching(const WatchCounts& counts) {
  // A limit named once when it is reached, and once when it is gone.
  if (counts.limit.limit != counts_.limit.limit) {
    if (!counts.limit.limit.empty())
      support::reportProblem(counts.limit.limit + "; " + thousands(counts.limit.directories) +
                             (counts.limit.directories == 1 ? " directory is"
                                                            : " directories are") +
                             " looked at every poll interval instead");
    else if (!options_.quiet)
      support::reportProblem("every directory is watched again");
  }
  counts_ = counts;
  if (ready_) sendStatus();
}

void WatchWriter::sendStatus() {
  if (!notifier_.active()) return;
  auto count = [](std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
  };
  std::string text = "watching " + count(records_.size(), "base", "bases") + " in " +
                     count(counts_.needed - counts_.missing, "directory", "directories");
  if (counts_.missing > 0) text += " (" + std::to_string(counts_.missing) + " not there)";
  if (counts_.refused > 0) text += " (" + std::to_string(counts_.refused) + " not watchable)";
  if (counts_.limit.directories > 0)
    text += " (" + std::to_string(counts_.limit.directories) + " compared every poll interval: " +
            counts_.limit.limit + ")";
  text += lastStored_.empty() ? "; nothing stored yet"
                              : "; last stored " + lastStored_ + " (" +
                                    count(datesStored_, "date", "dates") + " since the start)";
  if (ready_ && text == statusSent_) return;
  statusSent_ = text;
  if (!ready_) {
    notifier_.ready(text);
    ready_ = true;
    return;
  }
  notifier_.status(text);
}

void WatchWriter::tellWhatIsWatched() {
  if (options_.quiet) return;
  auto count = [](std::size_t n, const char* one, const char* many) {
    return thousands(n) + " " + (n == 1 ? one : many);
  };
  std::string line = "watching " + count(records_.size(), "base", "bases") + " in " +
                     count(counts_.needed - counts_.missing, "directory", "directories");
  std::size_t way = counts_.onTheWay;
  if (way > 0) line += " (and " + thousands(way) + " on the way to them)";
  if (counts_.missing > 0)
    line += "; " + count(counts_.missing, "directory is", "directories are") + " not there";
  if (counts_.refused > 0)
    line += "; " + count(counts_.refused, "directory", "directories") + " cannot be watched";
  support::reportProblem(line);
}

// The first call comes when a turn after the first pass leaves nothing pending, and that is when
// the service becomes ready.
void WatchWriter::caughtUp() { sendStatus(); }

void WatchWriter::heartbeat() { notifier_.alive(); }

}  // namespace stampwel
