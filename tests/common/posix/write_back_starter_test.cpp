// The write-back's start on a thread of its own: a descriptor handed over is
// not let go (flushed, closed, its number used again) while the thread may
// still start its write-back.
#include "write_back_starter.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "emulator.h"

namespace testing_support {
namespace {

std::mutex held;                  // the start of fd 7 waits for it
std::atomic<int> started{0};
std::vector<int> order;           // the descriptors started, in order
std::mutex orderMutex;

void heldStart(int fd) {
  if (fd == 7) {
    std::lock_guard wait(held);
  }
  std::lock_guard lock(orderMutex);
  order.push_back(fd);
  ++started;
}

TEST(WriteBackStarter, FinishWaitsForItsDescriptorOnlyAndEveryOneIsStartedInOrder) {
  order.clear();
  started = 0;
  support::WriteBackStarter starter(heldStart);
  std::unique_lock hold(held);
  ASSERT_TRUE(starter.start(5));
  ASSERT_TRUE(starter.start(7));
  ASSERT_TRUE(starter.start(9));
  // 5 is done or soon done; 7 is held, so finishing it must wait.
  starter.finish(5);
  std::future<void> finishing = std::async(std::launch::async, [&] { starter.finish(7); });
  EXPECT_EQ(finishing.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  EXPECT_LT(started.load(), 2);
  hold.unlock();
  finishing.get();
  starter.finish(9);
  EXPECT_EQ(order, (std::vector<int>{5, 7, 9}));
  starter.finish(11);  // never handed over: no wait
}

// A child of fork has none of its parent's threads, and the parent's
// waits on the starter's conditions: the child starts write-backs with a
// thread of its own and ends, never waiting for the parent's.
TEST(WriteBackStarter, AChildOfForkStartsItsOwnAndEnds) {
  bool leftOut = false;
  for (bool startsInChild : {true, false}) {
#ifdef __SANITIZE_THREAD__
    // ThreadSanitizer ends a child of a threaded fork that starts a thread;
    // the plain build runs this half.
    if (startsInChild) continue;
#endif
    // qemu-user (7.2) aborts when a child of fork of a process with threads
    // starts a thread of its own: only the child that starts none runs there.
    if (startsInChild && underEmulator()) {
      leftOut = true;
      continue;
    }
    auto starter = std::make_unique<support::WriteBackStarter>([](int) {});
    ASSERT_TRUE(starter->start(5));
    starter->finish(5);  // its thread now waits for more
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      bool handed = !startsInChild || starter->start(6);
      if (startsInChild) starter->finish(6);
      starter.reset();
      ::_exit(handed ? 0 : 1);
    }
    int status = 0;
    pid_t ended = 0;
    for (int wait = 0; wait < 200 && ended == 0; ++wait) {
      ended = ::waitpid(child, &status, WNOHANG);
      if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (ended == 0) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
    }
    EXPECT_EQ(ended, child) << "the child hung, starting in it: " << startsInChild;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << startsInChild;
  }
  if (leftOut)
    GTEST_SKIP() << "the child that starts a write-back: under qemu-user a child of fork of a "
                    "process with threads cannot start a thread (qemu aborts)";
}

TEST(WriteBackStarter, WithoutTheSystemsCallNothingIsHandedOver) {
  support::WriteBackStarter starter(nullptr);
  EXPECT_FALSE(starter.start(5));
  starter.finish(5);
}

}  // namespace
}  // namespace testing_support
