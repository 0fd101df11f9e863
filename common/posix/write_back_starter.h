// The start of a closed file's write-back (Linux's sync_file_range), made on
// a thread of its own: the call queues every dirty page of the file for the
// device, which for a listing of 10,000 entries takes about a third of a
// millisecond that the writer need not wait for. Its error, if any, is left
// to the flush that follows, which reports it; the start is only a head
// start. A descriptor handed over stays in use until it is finished here,
// so it is neither flushed nor closed while the thread still has it.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace support {

class WriteBackStarter {
 public:
  // What starts one file's write-back; the system's, or none where it has
  // no such call.
  using StartOne = void (*)(int fd);
  static StartOne systemStartOne();

  explicit WriteBackStarter(StartOne startOne = systemStartOne()) : startOne_(startOne) {}
  WriteBackStarter(const WriteBackStarter&) = delete;
  WriteBackStarter& operator=(const WriteBackStarter&) = delete;
  ~WriteBackStarter();

  // Hands `fd` over; false where this system has no such start, or no
  // thread could be made (then the caller may start it itself).
  bool start(int fd);
  // Returns once `fd` is no longer handed over.
  void finish(int fd);

 private:
  // The lock and conditions, apart: a child of fork leaves its parent's as
  // they are (held or waited on by a thread it does not have, a wait on or a
  // destruction of them would never return) and makes its own.
  struct Shared {
    std::mutex mutex;
    std::condition_variable work, done;
  };

  void run();
  bool owned(int fd) const;  // with the lock held
  // In a child of fork: what the parent's thread had, let go unused.
  void forgetParentsThread();

  const StartOne startOne_;
  std::unique_ptr<Shared> shared_ = std::make_unique<Shared>();
  std::deque<int> queued_;
  int inHand_ = -1;
  std::atomic<std::size_t> handedOver_{0};  // queued or in hand: none, no wait
  bool stopping_ = false;
  std::unique_ptr<std::thread> thread_;
  std::atomic<pid_t> owner_{0};  // the process the thread runs in, 0 before it
};

}  // namespace support
