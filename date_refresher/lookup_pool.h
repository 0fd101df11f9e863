// Lookup threads that resolve a listing's entries ahead of the thread that
// writes them.
//
// What always holds, whatever the threads' timing:
// - Entry i's result is in slot i % kRingSize, and only while
//   consumed <= i < consumed + kRingSize: a thread never publishes past the
//   ring's room, the writer never takes a slot before it holds index i.
// - The writer takes results in index order, each once; a result is used
//   only for the entry it was made from (same name, same assumed date),
//   otherwise the writer looks the entry up itself.
// - The threads only read: the listing by positioned reads, the files
//   through the lookup; they never set the pending error nor report.
// - Between startListing and finishListing the listing, the files path and
//   the count stay as they are; once finishListing returns no thread
//   touches the listing or this base's directories.
// - Every wait of the writer ends on a break (or waits on, with
//   letBreaksWait); no thread waits for the writer once it stops taking.
//
// The threads claim entries in listing order and leave each one's result in
// a ring of slots; the writing thread takes the slots in order. A thread
// waits only when the ring is full or the listing done, and wake-ups are
// batched: the writer wakes threads waiting for room once every kWakeBatch
// entries (and before it sleeps itself), and sleeps itself until a whole
// batch ahead is ready. The threads only read: the listing by positioned
// reads (RecordFile::peekRecords, never the writer's mapping, so a listing cut
// short is a short read to them, not a fault), the files through the lookup.
// They report nothing; a result is the writer's only for the entry it was
// made from: an entry a thread could not read, or whose name the writer reads
// differently (the host moved entries meanwhile), or whose file is the
// listing itself, the writer looks up itself. Rather than wait for an
// entry, the writer looks up the next entries no thread has claimed yet
// (so one lookup thread and the writer share the lookups). Every wait of the writer
// also watches for a break. A thread of its own readies the next base's
// directory meanwhile, so no lookup thread leaves the listing for it.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "entry_decision.h"
#include "file_base_records.h"
#include "file_lookup.h"
#include "files/record_file.h"
#include "run/run.h"

namespace stampwel {

class LookupPool final : public support::ExitCleanup {
 public:
  static constexpr std::uint32_t kRingSize = 4096;
  static constexpr std::uint32_t kWakeBatch = 256;
  // Entries a thread claims and reads with one call.
  static constexpr std::uint32_t kClaim = 32;

  // Starts a thread running its argument; throws std::system_error when
  // the system has none to give, as std::thread does.
  using ThreadStarter = std::function<std::thread(std::function<void()>)>;
  static std::thread startThread(std::function<void()> body) { return std::thread(std::move(body)); }

  // Starts up to `threads` threads: as many as the system gives.
  LookupPool(FileLookup& lookup, unsigned threads, const ThreadStarter& starter = startThread);
  ~LookupPool();
  LookupPool(const LookupPool&) = delete;
  LookupPool& operator=(const LookupPool&) = delete;

  // Starts on the first `count` entries of `listing`, whose file names are
  // joined to `filesPath`; a thread of its own readies the directory of base
  // `nextBase` of `bases` (FBASES.DAT, read by a positioned read), each base
  // once in a run. All stay as they are until finishListing. With
  // `assumeDates` each lookup is told the date its entry holds
  // (FileLookup::lookupFileTime).
  void startListing(const support::RecordFile& listing, std::string_view filesPath,
                    std::uint32_t count, const support::RecordFile& bases,
                    std::uint32_t nextBase, bool assumeDates);
  unsigned threadCount() const { return static_cast<unsigned>(threads_.size()); }
  // The lookup of entry `index`, with the name and date it assumed as a
  // thread read the entry (the name kept in `name`, which the outcome
  // views); indices are taken in order from 0. None when the entry could not
  // be read or the file found is the listing itself: the writer looks up
  // then. On the writing thread: the outcome's local time is made here
  // (the C library's conversion takes a lock every thread would wait on).
  std::optional<LookupOutcome> take(std::uint32_t index, std::string& name);
  // Returns once no thread touches the listing or this base's directories
  // of the lookup; the readying thread may still ready the next base's,
  // which is safe beside FileLookup::startBase.
  void finishListing();
  // The same before every entry was taken (a pass ended by a break or a
  // failure): the rest are taken unused first, so no thread is left
  // waiting for room. Nothing once the pool was stopped.
  void finishListingEarly();
  // A program that keeps running ends on a break itself, between entries:
  // the writer's waits then wait on, which the threads always end.
  void letBreaksWait() { breaksEndRun_ = false; }

  // A run that ends stops the threads before the process goes.
  void cleanUpAtExit() override { stop(); }

 private:
  // Names this long at most are kept in a slot; a longer one (only a
  // malformed entry's) the writer looks up itself.
  static constexpr std::size_t kSlotName = 13;
  // Two slots a cache line: the writer reads each slot as another thread
  // left it, and every line it moves costs it as much as a lookup's share.
  struct alignas(32) Slot {
    std::atomic<std::uint32_t> holds{0};  // index + 1 of the entry whose result is here
    PackedDateTime assumedDate = 0;
    std::int64_t modifiedSeconds = 0;
    std::uint8_t found = 0;  // 0: the entry could not be read; else 1 + FileLookup::Found
    bool assumes = false;    // assumedDate holds the date the lookup assumed
    std::uint8_t nameSize = 0;
    std::array<char, kSlotName> name;  // what was looked up
  };
  static_assert(sizeof(Slot) == 32);

  void work();
  // Looks up the entries of the claim from `first` and publishes them.
  void lookUpClaim(std::uint32_t first, FileLookup::Cursor& cursor, std::vector<std::uint8_t>& claimed);
  // On the writer: looks up the next unclaimed entries itself, if their
  // slots are free; false when there are none to claim.
  bool helpWithLookups();
  void publish(std::uint32_t index, std::optional<FileLookup::Found> found, std::int64_t seconds,
               std::string_view name, std::optional<PackedDateTime> assumedDate);
  void wakeWriterWaitingIn(std::uint32_t first, std::uint32_t published);
  template <typename Ready>
  void waitSeeingBreak(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, Ready ready);
  struct NextBase {
    std::uint32_t number = 0;  // its place in FBASES.DAT
    std::string filesPath;
    bool listed = false;  // this base's directory needed a listing
  };
  void handOnNextBase();
  void readyBases();
  void waitForRoom(std::uint32_t index);
  void waitForSlot(std::uint32_t index);
  void wakeThreadsWaitingForRoom();
  bool holds(std::uint32_t index) const;
  void stop();

  FileLookup& lookup_;
  std::unique_ptr<Slot[]> slots_;

  // Set under mutex_ while no thread is busy; read by busy threads.
  const support::RecordFile* listing_ = nullptr;
  std::string filesPath_;
  std::uint32_t count_ = 0;
  bool breaksEndRun_ = true;  // a break in a wait ends the run (checkBreak)
  const support::RecordFile* bases_ = nullptr;
  std::uint32_t nextBase_ = 0;
  bool assumeDates_ = false;
  std::atomic<bool> nextBaseTaken_{false};  // one thread hands it on
  std::atomic<bool> stopping_{false};

  // Written as entries are claimed and taken, each on a cache line of its
  // own: on the line of the fields above, every lookup would wait for it.
  alignas(64) std::atomic<std::uint32_t> next_{0};            // the next entry to claim
  alignas(64) std::atomic<std::uint32_t> consumed_{0};        // entries the writer has taken
  alignas(64) std::atomic<std::uint32_t> writerWaitsFor_{0};  // index + 1, 0 when not waiting
  std::atomic<int> waitingForRoom_{0};

  alignas(64) std::mutex mutex_;
  std::condition_variable workCv_;    // a new listing, or stop
  std::condition_variable roomCv_;    // the writer took entries
  std::condition_variable writerCv_;  // a slot the writer waits for, or all threads idle
  std::condition_variable readyCv_;   // a next base to ready, or stop
  std::optional<NextBase> readying_;  // the next base handed on, not yet taken
  std::uint32_t handedOn_ = 0;        // bases before this one were handed on
  std::uint64_t generation_ = 0;      // counts listings
  unsigned busy_ = 0;                 // threads working on the listing

  std::vector<std::thread> threads_;
  std::thread readier_;  // readies the next base's directory

  // The writer's own, for the lookups it makes while its entry is not ready.
  FileLookup::Cursor writerCursor_;
  std::vector<std::uint8_t> writerClaimed_;
};

}  // namespace stampwel
