// The flush of the listings a run changed, kept out of the writer's path: a
// listing is closed with its write-back started, and its descriptor is kept
// until a batch of them is flushed one after another, by then mostly
// written, at the batch's size, when no descriptor is left for the next
// listing, and at the end of the run. Only a listing the run stored into is
// flushed. A failure names its listing and ends the run with its error.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "files/file_system.h"
#include "files/record_file.h"

namespace stampwel {

class ListingFlushes {
 public:
  explicit ListingFlushes(support::FileSystem& fs);
  // With the batch's size given: for a program that makes many of these and
  // asked batchSizeFor once.
  ListingFlushes(support::FileSystem& fs, std::size_t batchSize);
  ListingFlushes(const ListingFlushes&) = delete;
  ListingFlushes& operator=(const ListingFlushes&) = delete;
  // Closes what is still held, unflushed: a run that failed.
  ~ListingFlushes();

  // Closes `listing`, keeping its descriptor for the flush when the run
  // stored into it; a failure ends the run.
  void close(support::RecordFile& listing);
  // Flushes and closes every listing held; a failure ends the run.
  void flushAll();
  // The same for a run that failed already: each flushed as far as it
  // goes, its failure let pass.
  void flushWhatItCan();
  bool holdsAny() const { return !held_.empty(); }

  // Listings held at most: 64, or fewer where the process may hold few
  // files open, leaving the rest to the lookups' directories.
  static std::size_t batchSizeFor(unsigned openFileLimit);

 private:
  struct Held {
    support::FileSystem::Handle handle;
    std::string name;
    std::string hostPath;
  };

  support::FileSystem& fs_;
  std::size_t batchSize_;
  std::vector<Held> held_;
};

}  // namespace stampwel
