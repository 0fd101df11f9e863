// Finds the file an entry names and gives its last-write time.
//
// The directories a base's entries live in are resolved once and kept open
// until the next base; a directory whose names differ in case from the
// listing is read once and then answers from memory, so each entry costs one
// metadata call. Several threads may look up at once, each with its own
// Cursor; startBase runs while none does.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/file_system.h"
#include "text/folded_names.h"
#include "packed_date_time.h"

namespace stampwel {

class FileLookup {
  struct Directory;

 public:
  // One thread's way into the lookup: the directory it used last, so that
  // the entries of one directory take no lock.
  class Cursor {
   public:
    Cursor() = default;
    Cursor(const Cursor&) = delete;
    Cursor& operator=(const Cursor&) = delete;

   private:
    friend class FileLookup;
    Directory* last = nullptr;
    std::uint64_t base = 0;               // the base `last` belongs to
    std::unique_ptr<Directory> uncached;  // opened for one lookup when the cache is full
  };

  explicit FileLookup(support::FileSystem& fs);
  ~FileLookup();
  FileLookup(const FileLookup&) = delete;
  FileLookup& operator=(const FileLookup&) = delete;

  // Forgets the directories of the base before and starts base `number`
  // (its place in FBASES.DAT) with the directory readied for it, if any;
  // what was readied for an earlier base goes, for a later one stays.
  void startBase(std::uint32_t number);
  // For the base started last: the directory of the plain names joined to
  // `filesPath` is the host directory `hostPath`, followed there already.
  // Lookups in it go by whole paths, without resolving it or opening it
  // (but to list it).
  void knowDirectory(std::string_view filesPath, std::string hostPath);
  // The whole paths of the symbolic links found as entries' files since
  // the last call: the files they lead to change without a change of
  // their own. Safe beside lookups.
  std::vector<std::string> takeLinksFound();
  // Closes the directories of the base started last, while no lookup runs:
  // a program that keeps running between bases holds none open, so a file
  // system they are on can be unmounted meanwhile.
  void endBase();
  // Readies, for base `number` to come, the directory of its entries, whose
  // files path is `filesPath`: resolved and opened, and listed when
  // `listed`, so a base whose names differ in case from the disk starts with
  // its table made. Too late once that base has started: then it is left.
  // Safe beside lookups, startBase and other readyings.
  void readyBase(std::uint32_t number, std::string_view filesPath, bool listed);
  // Whether this base's directory for `filesPath` needed a listing so far.
  bool listedFor(std::string_view filesPath);
  // Closes what the cursor holds for itself; a thread calls it when it is done.
  void releaseCursor(Cursor& cursor);

  enum class Found {
    nothing,
    file,              // a regular file, neither hidden nor system
    fileUnlessHidden,  // a regular file whose DOS attributes were left unread
    openListing,       // a file, and the listing being written (setOpenListing)
  };

  // The listing whose entries are looked up now: a lookup that finds that
  // very file (same volume and file number) says so, as its time moves with
  // the run's own stores. Called while no lookup runs.
  void setOpenListing(const support::FileInfo& listing);

  // The last-write time of the file `path` names: its first 79 characters,
  // '*' and '?' honoured in the last segment, only regular files that are
  // neither hidden nor system files, never one whose name starts with '.'.
  // Nothing found when nothing matches; a failure of any kind counts as
  // nothing found.
  //
  // Given `entryDate`, the date the entry holds, a file found by its name
  // whose time may pack to that date comes back as fileUnlessHidden, its
  // attributes unread: were it hidden the entry would keep that date all
  // the same, and on some systems the attributes cost as much again as the
  // time. A caller gives it only where a hidden file's entry need not be
  // told from a current one, and looks up again without it should the time
  // pack to another date after all (decideEntry). A wildcard's candidates
  // always have them read: they decide which file is taken.
  //
  // Given `detail`, it also says which file it found, or why none.
  struct Detail {
    enum class Why {
      found,           // `path` is the file
      noDirectory,     // the directory is not there: `path` is where it led
      dotName,         // no name, or one starting with '.'
      noMatch,         // no name in the directory `path` matches
      notRegular,      // `path` matches, but is a directory or the like
      hiddenOrSystem,  // `path` matches, but is a hidden or system file
      failed,          // a call failed on the way (an I/O error): `error`
    };
    Why why = Why::noMatch;
    std::string path;
    std::uint16_t error = 0;
  };
  Found lookupFileTime(std::string_view path, std::int64_t& modifiedSeconds, Cursor& cursor,
                       std::optional<PackedDateTime> entryDate = std::nullopt,
                       Detail* detail = nullptr);

 private:
  struct Directory {
    std::string dosPath;  // as stored: what later entries are compared with
    support::FileSystem::Handle fd;
    // Not there for this base: its entries find nothing without looking.
    bool absent = false;
    std::string hostPath;  // on this system ("" where not resolved)
    bool byPath = false;   // known by its path, not open: `fd` is the current directory
    std::mutex listing;                 // taken only to make the listing
    std::atomic<bool> listed{false};    // then names and byName stay as they are
    std::vector<std::string> names;     // in directory order
    support::FoldedNameIndex byName;
    std::atomic<bool> sorted{false};
    std::vector<std::size_t> byteOrder; // indices into names, sorted; made for wildcards
  };

  Directory* directoryFor(std::string_view dosPath, Cursor& cursor);
  // What a call on `name` in the directory takes: its handle and the name,
  // or the current directory and the whole path where it is known by path.
  const char* place(const Directory& directory, const char* name, std::string& joined) const;
  bool ensureListed(Directory& directory);
  bool listLocked(Directory& directory);  // with directory.listing held
  bool ensureSorted(Directory& directory);
  Found regularFileTime(const Directory& directory, const char* name, std::int64_t& seconds,
                        std::optional<PackedDateTime> entryDate, Detail* detail);
  Found fileTime(const Directory& directory, const char* name, const support::FileInfo& basic,
                 std::int64_t& seconds, std::optional<PackedDateTime> entryDate, Detail* detail);
  bool isOpenListing(const Directory& directory, const char* name, const support::FileInfo& basic);
  Found findByPattern(Directory& directory, std::string_view pattern, std::int64_t& seconds,
                      Detail* detail);

  // Kept open per base; a base spread over more directories opens the rest
  // for each entry, so it never runs out of handles.
  static constexpr std::size_t kDirectoriesKept = 64;

  // Null when it could not be opened for a reason that may pass; a
  // directory that is not there comes back absent.
  std::unique_ptr<Directory> openDirectory(std::string_view dosPath);
  void closeDirectory(Directory& directory);
  // The same once no listing of it is being made.
  void closeWhenListed(Directory& directory);

  support::FileSystem& fs_;
  std::mutex mutex_;  // guards directories_ and linksFound_
  std::vector<std::string> linksFound_;
  std::vector<std::unique_ptr<Directory>> directories_;
  struct Readied {
    std::uint32_t base;  // the base it was readied for
    std::unique_ptr<Directory> directory;
  };
  std::vector<Readied> readied_;  // by readyBase, under mutex_
  std::uint64_t started_ = 0;     // the base started last, plus one; 0 before the first
  std::uint64_t base_ = 1;
  std::uint64_t listingVolume_ = 0;
  std::uint64_t listingFileId_ = 0;  // 0: none, or the system gives no numbers
  std::int64_t listingSize_ = 0;
};

// DOS wildcard match of a stored pattern (code page 437) against a disk name,
// '*' any run of characters and '?' one, compared after case folding; a
// character of a UTF-8 disk name is one UTF-8 sequence (after composition),
// of any other name one byte (folded_names.h reads names so). A name that
// matches byte by byte with ASCII letters folded matches too.
bool matchesPattern(std::string_view pattern, std::string_view name);

}  // namespace stampwel
