// The write-back's start on a thread of its own: a descriptor handed over is
// not let go (flushed, closed, its number used again) while the thread may
// still start its write-back.
#include "write_back_starter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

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

TEST(WriteBackStarter, WithoutTheSystemsCallNothingIsHandedOver) {
  support::WriteBackStarter starter(nullptr);
  EXPECT_FALSE(starter.start(5));
  starter.finish(5);
}

}  // namespace
}  // namespace testing_support
