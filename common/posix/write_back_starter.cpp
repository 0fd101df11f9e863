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
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  if (thread_ && owner_ == ::getpid())
    thread_->join();
  else
    (void)thread_.release();  // a child of fork: its parent's thread is not here to join
}

bool WriteBackStarter::start(int fd) {
  if (startOne_ == nullptr) return false;
  std::unique_lock lock(mutex_);
  if (owner_ != ::getpid()) {
    // First use, or a child of fork, which has no thread of its parent's.
    (void)thread_.release();  // its parent's, not running here
    queued_.clear();
    inHand_ = -1;
    handedOver_ = 0;
    bool made = false;
    withAsynchronousSignalsBlocked([&] {
      try {
        thread_ = std::make_unique<std::thread>([this] { run(); });
        made = true;
      } catch (const std::system_error&) {
      }
    });
    if (!made) return false;
    owner_ = ::getpid();
  }
  queued_.push_back(fd);
  ++handedOver_;
  lock.unlock();
  work_.notify_one();
  return true;
}

bool WriteBackStarter::owned(int fd) const {
  return inHand_ == fd || std::find(queued_.begin(), queued_.end(), fd) != queued_.end();
}

void WriteBackStarter::finish(int fd) {
  if (handedOver_.load() == 0) return;
  std::unique_lock lock(mutex_);
  if (owner_ != ::getpid()) return;
  done_.wait(lock, [&] { return !owned(fd); });
}

void WriteBackStarter::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [&] { return stopping_ || !queued_.empty(); });
    if (queued_.empty()) return;  // stopping, nothing left
    const int fd = inHand_ = queued_.front();
    queued_.pop_front();
    lock.unlock();
    startOne_(fd);
    lock.lock();
    inHand_ = -1;
    handedOver_.fetch_sub(1);
    done_.notify_all();
  }
}

}  // namespace support
