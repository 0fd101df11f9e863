/*
 * Passes descriptors from the caller to one worker thread, made at the first start. start queues a
 * descriptor, run takes it out and makes the call without the lock, and finish waits until it is
 * neither queued nor in hand. Both threads use the queue and inHand_ under the mutex in shared_,
 * while owner_ tells a child of fork that the thread is not its own.
 */
#include "write_back_starter.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "system/break_signals.h"

namespace support {

WriteBackStarter::StartOne WriteBackStarter::systemStartOne() {
#if defined(__linux__) && defined(_GNU_SOURCE)
  return [](int fd) {
    while (::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE) != 0 && errno == EINTR) {
    }
  };
#else
  return nullptr;
#endif
}

WriteBackStarter::~WriteBackStarter() {
  pid_t owner = owner_.load();
  if (owner != 0 && owner != ::getpid()) {
    forgetParentsThread();
    return;
  }
  {
    std::lock_guard lock(shared_->mutex);
    stopping_ = true;
  }
  shared_->work.notify_all();
  if (thread_) thread_->join();
}

// Destroying a std::thread that is still joinable would end the program, so the pointer is let go
// without deleting it.
void WriteBackStarter::forgetParentsThread() {
  (void)thread_.release();
  (void)shared_.release();
  shared_ = std::make_unique<Shared>();
  queued_.clear();
  inHand_ = -1;
  handedOver_ = 0;
  owner_ = 0;
}

bool WriteBackStarter::start(int fd) {
  if (startOne_ == nullptr) return false;
  const pid_t self = ::getpid();
  pid_t owner = owner_.load();
  if (owner != 0 && owner != self) forgetParentsThread();
  std::unique_lock lock(shared_->mutex);
  if (owner_.load() == 0) {
    bool made = false;
    // A new thread inherits the signal mask, so asynchronous signals stay with the other threads.
    withAsynchronousSignalsBlocked([&] {
      try {
        thread_ = std::make_unique<std::thread>([this] { run(); });
        made = true;
      } catch (const std::system_error&) {
      }
    });
    if (!made) return false;
    owner_ = self;
  }
  queued_.push_back(fd);
  ++handedOver_;
  lock.unlock();
  shared_->work.notify_one();
  return true;
}

bool WriteBackStarter::owned(int fd) const {
  return inHand_ == fd || std::find(queued_.begin(), queued_.end(), fd) != queued_.end();
}

void WriteBackStarter::finish(int fd) {
  // In a child of fork no worker would ever signal done, so the wait is skipped.
  if (handedOver_.load() == 0 || owner_.load() != ::getpid()) return;
  std::unique_lock lock(shared_->mutex);
  shared_->done.wait(lock, [&] { return !owned(fd); });
}

void WriteBackStarter::run() {
  Shared& shared = *shared_;
  std::unique_lock lock(shared.mutex);
  for (;;) {
    shared.work.wait(lock, [&] { return stopping_ || !queued_.empty(); });
    // Descriptors still queued at shutdown are worked off first.
    if (queued_.empty()) return;  // stopping, nothing left
    const int fd = inHand_ = queued_.front();
    queued_.pop_front();
    lock.unlock();
    startOne_(fd);
    lock.lock();
    inHand_ = -1;
    handedOver_.fetch_sub(1);
    shared.done.notify_all();
  }
}

}  // namespace support
