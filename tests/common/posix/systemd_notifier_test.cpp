// The messages to systemd, received on a socket of our own.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

#include "fixtures.h"
#include "systemd_notifier.h"

namespace testing_support {
namespace {

// A datagram socket bound to `name` ('@': abstract), as the manager's.
class ManagerSocket {
 public:
  explicit ManagerSocket(const std::string& name) : fd_(::socket(AF_UNIX, SOCK_DGRAM, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address was zeroed above, so a path gets its terminating zero without copying one.
    std::memcpy(address.sun_path, name.data(), name.size());
    if (name[0] == '@') address.sun_path[0] = '\0';
    // In an abstract name each byte up to the given length counts, so a trailing zero would make
    // it another name; a path is counted with its zero. "@ab" gives the offset plus 3, "/ab" the
    // offset plus 4.
    socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() +
                                              (name[0] == '@' ? 0 : 1));
    // A constructor cannot use ASSERT_TRUE, so the result is kept for the test to check through
    // bound().
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0;
  }
  ~ManagerSocket() { ::close(fd_); }
  bool bound() const { return bound_; }
  // The next message, or "" when none is waiting.
  std::string next() {
    char buffer[512];
    // MSG_DONTWAIT makes an empty queue fail at once instead of blocking, so a test can also check
    // that nothing was sent. One call takes one datagram, cut at 512 bytes.
    ssize_t got = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
  }

 private:
  int fd_;
  bool bound_ = false;
};

// A manager that does not read fills its queue: later messages are dropped,
// and the sender goes on.
TEST(ServiceNotifier, NeverWaitsForAManagerThatReadsNothing) {
  TempDir temp;
  ManagerSocket manager((temp / "notify").string());
  ASSERT_TRUE(manager.bound());
  support::SystemdNotifier notifier((temp / "notify").string(), 0);
  int sent = 0;
  // Nothing is received during the loop, so the count stops growing once the queue is full.
  for (int i = 0; i < 1000; ++i) sent += notifier.status("status " + std::to_string(i)) ? 1 : 0;
  EXPECT_GT(sent, 0);
  EXPECT_LT(sent, 1000);
  // The oldest message is still at the head: a full queue costs the new ones, not those already
  // accepted.
  EXPECT_EQ(manager.next(), "STATUS=status 0");
}

TEST(ServiceNotifier, SendsEachMessageAsOneDatagramToAPathOrAnAbstractName) {
  TempDir temp;
  // Abstract names are shared by the whole network namespace; the process number keeps test runs
  // side by side apart.
  std::string abstract = "@hosttools-notify-" + std::to_string(::getpid());
  for (const std::string& name : {(temp / "notify").string(), abstract}) {
    ManagerSocket manager(name);
    ASSERT_TRUE(manager.bound()) << name;
    ScopedEnv socket("NOTIFY_SOCKET", name);
    std::unique_ptr<support::ServiceNotifier> made = support::ServiceNotifier::fromEnvironment();
    support::ServiceNotifier& notifier = *made;
    ASSERT_TRUE(notifier.active());
    EXPECT_TRUE(notifier.ready("watching 3 directories\nsecond line"));
    // A newline separates assignments in a message, so the one inside the status must arrive as a
    // space.
    EXPECT_EQ(manager.next(), "READY=1\nSTATUS=watching 3 directories second line") << name;
    EXPECT_TRUE(notifier.extendTimeout(90'000'000));
    EXPECT_EQ(manager.next(), "EXTEND_TIMEOUT_USEC=90000000");
    EXPECT_TRUE(notifier.status("stored 2026-12-25 14:03"));
    EXPECT_EQ(manager.next(), "STATUS=stored 2026-12-25 14:03");
  }
}

// The watchdog is kept only when the manager set it for this process.
TEST(ServiceNotifier, KeepsTheWatchdogOnlyWhenItIsThisProcesss) {
  TempDir temp;
  std::string name = (temp / "notify").string();
  ManagerSocket manager(name);
  ASSERT_TRUE(manager.bound());
  ScopedEnv socket("NOTIFY_SOCKET", name);
  ScopedEnv interval("WATCHDOG_USEC", "30000000");
  ScopedEnv keep("WATCHDOG_PID", "");  // put back as it was at the end
  struct Row {
    std::string pid;  // "" unset
    std::int64_t micros;
  };
  for (const Row& row : {Row{std::to_string(::getpid()), 30'000'000}, Row{"", 30'000'000},
                         Row{std::to_string(::getpid() + 1), 0}}) {
    // Held outside the if so that the variable stays set until this row's checks are done, then
    // goes before the next row.
    std::unique_ptr<ScopedEnv> pid;
    if (!row.pid.empty())
      pid = std::make_unique<ScopedEnv>("WATCHDOG_PID", row.pid);
    else
      ::unsetenv("WATCHDOG_PID");
    std::unique_ptr<support::ServiceNotifier> notifier =
        support::ServiceNotifier::fromEnvironment();
    EXPECT_EQ(notifier->watchdogMicros(), row.micros) << row.pid;
    EXPECT_EQ(notifier->alive(), row.micros > 0) << row.pid;
    // For another process's number the interval is 0, alive() returns false and the queue stays
    // empty.
    EXPECT_EQ(manager.next(), row.micros > 0 ? "WATCHDOG=1" : "") << row.pid;
  }
}

TEST(ServiceNotifier, WithoutASocketSendsNothing) {
  ScopedEnv socket("NOTIFY_SOCKET", "");
  std::unique_ptr<support::ServiceNotifier> notifier = support::ServiceNotifier::fromEnvironment();
  EXPECT_FALSE(notifier->active());
  EXPECT_FALSE(notifier->ready("x"));
  EXPECT_FALSE(notifier->stopping());
}

}  // namespace
}  // namespace testing_support
