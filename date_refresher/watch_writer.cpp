#include "watch_writer.h"

#include <chrono>
#include <ctime>
#include <optional>
#include <thread>
#include <utility>

#include "entry_writer.h"
#include "files/dos_path.h"
#include "files/file_failure.h"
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
// Asked for at a time during the first pass, so a large host's start is
// not cut off by the manager's start timeout.
constexpr std::int64_t kStartExtensionMicros = 60'000'000;

// The directory the base's plain names are looked up in, as stored.
std::string plainNamesDirectory(std::string_view filesPath) {
  support::WorkString path(filesPath);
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

std::string asciiFolded(std::string_view name) {
  std::string key(name);
  for (char& c : key) c = support::asciiLower(c);
  return key;
}

std::u32string textFolded(std::u32string text) {
  support::foldCase(text);
  return text;
}

}  // namespace

void endWatchOnBreak() {
  if (!support::breakPending()) return;
  if (support::breakEndsAsARun()) support::checkBreak();
  support::terminate(0);
}

bool couldName(std::string_view storedName, const std::vector<ChangedName>& names) {
  return ChangedNameIndex(names).couldName(storedName);
}

// matchesPattern of a name without wildcards holds when the bytes agree with
// ASCII letters folded, or the texts agree folded (the stored one read as
// stored, the disk's as the disk spells it): the two keys.
// A few names are matched one by one: cheaper than an entry's two keys.
ChangedNameIndex::ChangedNameIndex(const std::vector<ChangedName>& names)
    : names_(names), indexed_(names.size() > kMatchedOneByOne) {
  if (!indexed_) return;
  for (const ChangedName& changed : names) {
    asciiFolded_.insert(asciiFolded(changed.name));
    folded_.insert(textFolded(support::diskNameText(changed.name)));
  }
}

bool ChangedNameIndex::couldName(std::string_view storedName) const {
  bool wildcard = false;
  for (char c : storedName) {
    if (support::isDosSeparator(c) || c == ':') return true;
    wildcard = wildcard || c == '*' || c == '?';
  }
  if (wildcard || !indexed_) {
    for (const ChangedName& changed : names_)
      if (matchesPattern(storedName, changed.name)) return true;
    return false;
  }
  return asciiFolded_.contains(asciiFolded(storedName)) ||
         folded_.contains(textFolded(support::storedNameText(storedName)));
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
      lockRetryMs_(lockRetryMs) {
  if (jobs > 1) pool_.emplace(lookup_, jobs - 1);
  if (pool_ && pool_->threadCount() == 0) pool_.reset();  // none to be had: all on this thread
  if (pool_) pool_->letBreaksWait();
}

WatchWriter::~WatchWriter() {
  releaseLock();
  support::releaseHostLock(keptLock_);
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
  for (FileBaseRecord& record : records) {
    WatchedBase base;
    base.identity.assign(record.bytes.begin(), record.bytes.end());
    base.fileDirectories.push_back(hostDirectoryOf(fs_, plainNamesDirectory(record.filesPath().text())));
    support::WorkString listingName(record.listingName().text());
    listingName.append(".DIR");
    std::string hostPath;
    support::resolveDosPath(fs_, listingName.view(), hostPath);
    listingPaths_.push_back(hostPath);
    std::string directory = parentDirectory(hostPath);
    base.listingDirectory = directory.empty() ? "." : directory;
    std::size_t slash = hostPath.find_last_of("/\\");
    base.listingName = slash == std::string::npos ? hostPath : hostPath.substr(slash + 1);
    bases.push_back(std::move(base));
  }
  // A base that is not the same as before starts with its notes untold.
  std::vector<BaseNote> noted(records.size(), BaseNote::none);
  std::vector<bool> failing(records.size(), false);
  for (std::size_t i = 0; i < records.size(); ++i)
    for (std::size_t j = 0; j < records_.size(); ++j)
      if (records_[j].bytes == records[i].bytes) {
        noted[i] = noted_[j];
        failing[i] = failing_[j];
      }
  records_ = std::move(records);
  noted_ = std::move(noted);
  failing_ = std::move(failing);
  return true;
}

void WatchWriter::firstPass(const std::function<void(std::size_t)>& afterBase) {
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
    if (afterBase) afterBase(base);
  }
  endWatchOnBreak();
  report.endRun();
}

void WatchWriter::passBase(std::size_t base) {
  // Notes only when they start to hold: each kind told once while it does.
  RunReport report(fs_, ReportOptions{false, options_.quiet, options_.dryRun});
  if (!refreshBase(base, nullptr, report, options_.verbose)) return;
  noted_[base] = report.endBase(noted_[base]);
}

void WatchWriter::refreshNames(std::size_t base, const std::vector<ChangedName>& names) {
  // A pass that failed left entries behind that these names do not cover.
  if (failing_[base]) return passBase(base);
  RunReport report(fs_, ReportOptions{false, true, options_.dryRun});
  refreshBase(base, &names, report, options_.verbose);
}

bool WatchWriter::refreshBase(std::size_t base, const std::vector<ChangedName>* names,
                              RunReport& report, bool changeLines) {
  std::string shownBase = support::shownOnStandardError(records_[base].name().text());
  try {
    support::RecoverableFailures recoverable;
    passOver(base, names, report, changeLines);
  } catch (const support::RunFailure& failure) {
    // The lock and the listings held for their flush went with the pass.
    if (listFile_.isOpen()) listFile_.close();
    lookup_.releaseCursor(cursor_);
    support::ioResult();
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

void WatchWriter::passOver(std::size_t base, const std::vector<ChangedName>* names,
                           RunReport& report, bool changeLines) {
  FileBaseRecord& record = records_[base];
  support::WorkString listingName(record.listingName().text());
  listingName.append(".DIR");
  const bool writes = !options_.dryRun;
  // Let go however the pass ends; after the flushes below when it ends well.
  struct LockHeld {
    WatchWriter& writer;
    ~LockHeld() { writer.releaseLock(); }
  } held{*this};
  if (writes) takeLock();
  report.startBase(record.name().text(), record.filesPath().text());
  // A watch flushes what it stored before it lets the host's lock go.
  ListingFlushes flushes(fs_);
  OpenListing listing(listFile_, flushes, writes);
  listing.open(listingName.view());
  // What the directories held at the pass before is not what they hold now.
  lookup_.startBase(static_cast<std::uint32_t>(base));
  bool stored = false;
  ListingEntry entry;
  for (;;) {
    lookup_.setOpenListing(listing.identity());
    EntryWriter writer(listFile_, record.filesPath().text(), lookup_, cursor_, report, writes,
                       assumeDates_);
    std::uint32_t count = listing.count();
    std::optional<ChangedNameIndex> changed;
    if (names) changed.emplace(*names);
    // A pass over every entry has them looked up ahead on the lookup
    // threads, as a run does; they are let go of the listing however the
    // pass ends, before it is closed.
    struct ListingLookedUp {
      LookupPool* pool;
      ~ListingLookedUp() {
        if (pool) pool->finishListingEarly();
      }
    } ahead{!names && pool_ && count > 0 ? &*pool_ : nullptr};
    if (ahead.pool)
      ahead.pool->startListing(listFile_, record.filesPath().text(), count, noNextBase_, 0,
                               assumeDates_);
    for (std::uint32_t index = 0; index < count && !support::breakPending(); ++index) {
      listing.read(index, entry);
      if (changed && !changed->couldName(entry.fileName().text())) continue;
      PackedDateTime held = entry.dateTime();
      writer.refresh(index, entry, ahead.pool ? ahead.pool->take(index, takenName_) : std::nullopt);
      if (!writes || entry.dateTime() == held) continue;
      stored = true;
      if (changeLines)
        support::reportProblem(support::shownOnStandardError(record.name().text()) + ": " +
                               support::shownOnStandardError(entry.fileName().text()) + " " +
                               formatPackedDateTime(entry.dateTime()));
    }
    if (ahead.pool) std::exchange(ahead.pool, nullptr)->finishListingEarly();
    lookup_.releaseCursor(cursor_);
    if (support::breakPending()) {
      // Ended between entries: what was stored reaches the disk, the rest
      // of the listing waits for the next start's pass.
      listFile_.flush();
      support::checkFile(listFile_, "flush listing");
      listFile_.close();
      support::checkFile(listFile_, "close listing");
      break;
    }
    if (!listing.close()) break;
    report.listingReplaced(listingName.view());
  }
  flushes.flushAll();
  releaseLock();
  endWatchOnBreak();
  if (stored) {
    lastStored_ = localTimeNow();
    if (ready_) sendStatus();
  }
}

ListingStamp WatchWriter::listingStamp(std::size_t base) {
  ListingStamp stamp;
  support::FileInfo info;
  if (fs_.infoAt(support::FileSystem::kCurrentDirectory, listingPaths_[base].c_str(), info) != 0)
    return stamp;
  stamp.exists = true;
  stamp.volume = info.volume;
  stamp.fileId = info.fileId;
  stamp.size = info.size;
  stamp.modified = info.modifiedSeconds * 1'000'000'000 + info.modifiedNanoseconds;
  stamp.changed = info.changedNanoseconds;
  return stamp;
}

void WatchWriter::takeLock() {
  bool waitNoted = false;
  for (;;) {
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
          support::reportProblem(
              "cannot open the host's lock file " +
              support::hostPathOnStandardError(support::wholeHostPath(fs_, support::kHostLockName)) +
              " (" + attempt.reason + "); storing nothing until it opens, trying again every " +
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
                             (counts.limit.directories == 1 ? " directory is" : " directories are") +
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
  text += lastStored_.empty() ? "; nothing stored yet" : "; last stored " + lastStored_;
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

void WatchWriter::caughtUp() { sendStatus(); }

void WatchWriter::heartbeat() { notifier_.alive(); }

}  // namespace stampwel
