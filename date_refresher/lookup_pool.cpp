#include "lookup_pool.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <system_error>

#include "system/break_signals.h"
#include "entry_writer.h"
#include "file_base_records.h"
#include "text/short_string.h"

namespace stampwel {
namespace {

// Checks of a slot before the writer sleeps: a lookup takes about a
// microsecond, a sleep and wake-up tens of them.
constexpr int kSpins = 200;
// How long the writer sleeps at most before it looks for a break: a signal
// handler cannot wake a condition variable.
constexpr std::chrono::milliseconds kBreakPoll{20};

}  // namespace

LookupPool::LookupPool(FileLookup& lookup, unsigned threads, const ThreadStarter& starter)
    : lookup_(lookup),
      slots_(std::make_unique<Slot[]>(kRingSize)),
      writerClaimed_(kClaim * ListingEntry::kSize) {
  threads_.reserve(threads);  // a thread started is always kept
  support::withAsynchronousSignalsBlocked([&] {
    try {
      for (unsigned i = 0; i < threads; ++i) threads_.push_back(starter([this] { work(); }));
      if (!threads_.empty()) readier_ = starter([this] { readyBases(); });
    } catch (const std::system_error&) {
      // Short of threads (a process limit): the run goes on with those made.
    }
  });
  support::registerExitCleanup(this);
}

LookupPool::~LookupPool() {
  stop();
  support::unregisterExitCleanup(this);
}

void LookupPool::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_.store(true);
    workCv_.notify_all();
    roomCv_.notify_all();
    readyCv_.notify_all();
  }
  for (std::thread& thread : threads_)
    if (thread.joinable()) thread.join();
  if (readier_.joinable()) readier_.join();
  lookup_.releaseCursor(writerCursor_);
}

void LookupPool::startListing(const support::RecordFile& listing, std::string_view filesPath,
                              std::uint32_t count, const support::RecordFile& bases,
                              std::uint32_t nextBase, bool assumeDates) {
  std::unique_lock lock(mutex_);
  waitSeeingBreak(writerCv_, lock, [&] { return busy_ == 0; });
  listing_ = &listing;
  filesPath_ = filesPath;
  count_ = count;
  bases_ = &bases;
  nextBase_ = nextBase;
  assumeDates_ = assumeDates;
  nextBaseTaken_.store(false);
  next_.store(0);
  consumed_.store(0);
  for (std::uint32_t i = 0; i < kRingSize; ++i) slots_[i].holds.store(0, std::memory_order_relaxed);
  ++generation_;
  workCv_.notify_all();
}

void LookupPool::finishListing() {
  std::unique_lock lock(mutex_);
  waitSeeingBreak(writerCv_, lock, [&] { return busy_ == 0; });
  lookup_.releaseCursor(writerCursor_);
  listing_ = nullptr;
  bases_ = nullptr;
  count_ = 0;
}

void LookupPool::finishListingEarly() {
  // Stopped at the run's end (its clean-up ran first): no thread is left
  // to finish, nor any slot to take.
  if (stopping_.load()) return;
  std::string unused;
  for (std::uint32_t index = consumed_.load(); index < count_; ++index) take(index, unused);
  finishListing();
}

void LookupPool::work() {
  FileLookup::Cursor cursor;
  std::uint64_t seen = 0;
  std::vector<std::uint8_t> claimed(kClaim * ListingEntry::kSize);
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      workCv_.wait(lock, [&] { return stopping_.load() || generation_ != seen; });
      if (stopping_.load()) break;
      seen = generation_;
      ++busy_;
    }
    for (;;) {
      std::uint32_t first = next_.fetch_add(kClaim, std::memory_order_relaxed);
      if (first >= count_) break;
      lookUpClaim(first, cursor, claimed);
      // After a first claim it shows whether this base's names needed a
      // listing; the next base most likely needs one alike. The thread only
      // hands that on: the readying thread does the work.
      if (!nextBaseTaken_.load(std::memory_order_relaxed) && !nextBaseTaken_.exchange(true))
        handOnNextBase();
    }
    lookup_.releaseCursor(cursor);
    {
      std::lock_guard lock(mutex_);
      if (--busy_ == 0) writerCv_.notify_all();
    }
  }
  lookup_.releaseCursor(cursor);
}

void LookupPool::lookUpClaim(std::uint32_t first, FileLookup::Cursor& cursor,
                             std::vector<std::uint8_t>& claimed) {
  std::uint32_t wanted = std::min(kClaim, count_ - first);
  std::uint32_t read = listing_->peekRecords(first, std::span(claimed).first(wanted * ListingEntry::kSize));
  // Room for the whole claim is waited for once: the writer's count of the
  // entries it took is a line every thread reads, and it moves each entry.
  waitForRoom(first + wanted - 1);
  std::uint32_t published = 0;
  for (; published < wanted && !stopping_.load(std::memory_order_relaxed); ++published) {
    std::int64_t seconds = 0;
    std::optional<FileLookup::Found> found;
    std::optional<PackedDateTime> assumed;
    ListingEntry entry;
    if (published < read) {
      std::copy_n(claimed.begin() + published * ListingEntry::kSize, ListingEntry::kSize,
                  entry.bytes.begin());
      support::WorkString path(filesPath_);
      path.append(entry.fileName().text());
      if (assumeDates_) assumed = entry.dateTime();
      found = lookup_.lookupFileTime(path.view(), seconds, cursor, assumed);
    }
    publish(first + published, found, seconds, entry.fileName().text(), assumed);
  }
  wakeWriterWaitingIn(first, published);
}

// The writer, its entry not ready, looks up the next entries no thread has
// claimed yet itself rather than wait: with few threads the lookups, not
// the writer, are what a run waits for. Only claims whose slots are free
// now, since the writer cannot take an entry while it publishes, and only
// once a thread has made the first claim: the threads start each listing.
bool LookupPool::helpWithLookups() {
  std::uint32_t first = next_.load(std::memory_order_relaxed);
  if (first == 0 || first >= count_ || first + kClaim > consumed_.load() + kRingSize) return false;
  if (!next_.compare_exchange_strong(first, first + kClaim, std::memory_order_relaxed)) return false;
  lookUpClaim(first, writerCursor_, writerClaimed_);
  return true;
}

// While the writer works through this base, the next base's directory is
// opened (and listed, when this base's was): its cost is off the writer's
// path. Each base is handed on once, however often its listing starts again;
// one the readying thread has not taken yet gives way to the next.
void LookupPool::handOnNextBase() {
  if (!readier_.joinable()) return;  // none to be had: the next base opens its own
  {
    std::lock_guard lock(mutex_);
    if (nextBase_ < handedOn_) return;
  }
  FileBaseRecord base;
  if (bases_->peekRecords(nextBase_, base.bytes) != 1) return;
  NextBase next{nextBase_, std::string(base.filesPath().text()), lookup_.listedFor(filesPath_)};
  std::lock_guard lock(mutex_);
  readying_ = std::move(next);
  handedOn_ = nextBase_ + 1;
  readyCv_.notify_one();
}

// The readying thread: opens (and lists) the next base's directory off every
// other thread's path, so neither the writer nor a lookup waits for it.
void LookupPool::readyBases() {
  for (;;) {
    NextBase next;
    {
      std::unique_lock lock(mutex_);
      readyCv_.wait(lock, [&] { return stopping_.load() || readying_.has_value(); });
      if (stopping_.load()) return;
      next = std::move(*readying_);
      readying_.reset();
    }
    lookup_.readyBase(next.number, next.filesPath, next.listed);
  }
}

// The claim's room was waited for (waitForRoom); the release store hands
// the slot's fields to the writer's acquire load in holds().
void LookupPool::publish(std::uint32_t index, std::optional<FileLookup::Found> found,
                         std::int64_t seconds, std::string_view name,
                         std::optional<PackedDateTime> assumedDate) {
  Slot& slot = slots_[index % kRingSize];
  bool kept = found && name.size() <= kSlotName;
  slot.found = kept ? static_cast<std::uint8_t>(1 + static_cast<int>(*found)) : 0;
  slot.modifiedSeconds = seconds;
  slot.assumes = assumedDate.has_value();
  slot.assumedDate = assumedDate.value_or(0);
  slot.nameSize = kept ? static_cast<std::uint8_t>(name.size()) : 0;
  if (kept) std::copy(name.begin(), name.end(), slot.name.begin());
  slot.holds.store(index + 1, std::memory_order_release);
}

// Once a claim is published: wakes the writer if it sleeps for one of its
// entries. The fence orders the slots' stores before the load of what the
// writer waits for, as the writer's own fence orders its store of that
// before its look at the slots: one of the two sees the other.
void LookupPool::wakeWriterWaitingIn(std::uint32_t first, std::uint32_t published) {
  std::atomic_thread_fence(std::memory_order_seq_cst);
  std::uint32_t waitsFor = writerWaitsFor_.load(std::memory_order_relaxed);
  if (waitsFor <= first || waitsFor > first + published) return;
  std::lock_guard lock(mutex_);
  writerCv_.notify_all();
}

// The slot of `index` is free once the writer took the entry a ring before it.
void LookupPool::waitForRoom(std::uint32_t index) {
  auto roomFor = [&] { return consumed_.load() + kRingSize > index || stopping_.load(); };
  if (roomFor()) return;
  std::unique_lock lock(mutex_);
  // Counted before the check (a full barrier), so the writer, which stores
  // before it looks at the count with a fence between, either sees this
  // thread waiting or this thread sees its store.
  waitingForRoom_.fetch_add(1);
  roomCv_.wait(lock, roomFor);
  waitingForRoom_.fetch_sub(1);
}

void LookupPool::wakeThreadsWaitingForRoom() {
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (waitingForRoom_.load() == 0) return;
  std::lock_guard lock(mutex_);
  roomCv_.notify_all();
}

bool LookupPool::holds(std::uint32_t index) const {
  return slots_[index % kRingSize].holds.load(std::memory_order_acquire) == index + 1;
}

void LookupPool::waitForSlot(std::uint32_t index) {
  while (!holds(index) && helpWithLookups()) {
  }
  for (int spin = 0; spin < kSpins; ++spin) {
    if (holds(index)) return;
    std::this_thread::yield();
  }
  // No thread may sleep for room it already has while the writer sleeps.
  wakeThreadsWaitingForRoom();
  std::uint32_t batchEnd = std::min(index + kWakeBatch, count_) - 1;
  std::unique_lock lock(mutex_);
  // First until a batch ahead is ready, so one wake-up serves many entries;
  // then for the entry itself, should it still be missing.
  for (std::uint32_t wanted : {batchEnd, index}) {
    writerWaitsFor_.store(wanted + 1);
    std::atomic_thread_fence(std::memory_order_seq_cst);  // see wakeWriterWaitingIn
    waitSeeingBreak(writerCv_, lock, [&] { return holds(wanted); });
  }
  writerWaitsFor_.store(0);
}

// A break ends the run from here, with the lock given back, so the run's
// end can stop the threads.
template <typename Ready>
void LookupPool::waitSeeingBreak(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                                 Ready ready) {
  while (!cv.wait_for(lock, kBreakPoll, ready)) {
    if (!support::breakPending() || !breaksEndRun_) continue;
    writerWaitsFor_.store(0);
    lock.unlock();
    support::checkBreak();
    lock.lock();
  }
}

std::optional<LookupOutcome> LookupPool::take(std::uint32_t index, std::string& name) {
  if (!holds(index)) waitForSlot(index);
  const Slot& slot = slots_[index % kRingSize];
  std::optional<LookupOutcome> found;
  if (slot.found != 0) {
    auto what = static_cast<FileLookup::Found>(slot.found - 1);
    if (what != FileLookup::Found::openListing) {
      name.assign(slot.name.data(), slot.nameSize);
      std::optional<PackedDateTime> assumed;
      if (slot.assumes) assumed = slot.assumedDate;
      found = LookupOutcome{what, packedLocalTime(what, slot.modifiedSeconds), name, assumed};
    }
  }
  // Release: the slot was read before a thread may fill it again.
  consumed_.store(index + 1, std::memory_order_release);
  if ((index + 1) % kWakeBatch == 0) wakeThreadsWaitingForRoom();
  return found;
}

}  // namespace stampwel
