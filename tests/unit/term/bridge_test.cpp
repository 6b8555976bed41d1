/*
 * Tests term::dialUnix, which connects to a unix socket path within a timeout, against listeners
 * the test creates itself. Each test gets a fresh temp directory and io_context. A success is
 * checked by writing through the returned socket and reading on the accepted side. Failures are
 * checked by their exact error text, which names the path and the cause.
 */
#include "term/bridge.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace {

using namespace std::chrono_literals;

// A listening unix socket made by the test.
int listenAt(const std::string& path, int backlog) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  // A negative backlog skips listen, leaving a bound socket file that refuses connections.
  if (backlog >= 0) {
    EXPECT_EQ(::listen(fd, backlog), 0);
  }
  return fd;
}

class DialUnix : public ::testing::Test {
 protected:
  testsupport::TempDir dir_;
  boost::asio::io_context io_;
  // The socket file lives inside the per-test temp directory, which the fixture creates for each
  // test.
  std::string path_ = (dir_.path() / "term-0123456789abcdef01234567.sock").string();
};

TEST_F(DialUnix, ConnectsToAListener) {
  const int listener = listenAt(path_, 4);
  auto socket = term::dialUnix(io_, path_, 1s);
  ASSERT_TRUE(socket.has_value()) << socket.error().message;
  const int accepted = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  socket->write_some(boost::asio::buffer("hi", 2));
  char got[2] = {};
  EXPECT_EQ(::read(accepted, got, 2), 2);
  EXPECT_EQ(std::string(got, 2), "hi");
  ::close(accepted);
  ::close(listener);
}

TEST_F(DialUnix, FailuresNameThePathAndTheCause) {
  EXPECT_EQ(term::dialUnix(io_, path_, 1s).error().message,
            "dial unix " + path_ + ": connect: no such file or directory");

  // A file that exists with no listener yields "connection refused", unlike the missing file
  // above.
  const int bound_only = listenAt(path_, -1);  // the file exists, nobody listens
  EXPECT_EQ(term::dialUnix(io_, path_, 1s).error().message,
            "dial unix " + path_ + ": connect: connection refused");
  ::close(bound_only);

  // The path is 125 bytes, longer than sun_path, so dialUnix fails with "socket path too long".
  const std::string long_path = "/tmp/" + std::string(120, 'x');
  EXPECT_EQ(term::dialUnix(io_, long_path, 1s).error().message,
            "dial unix " + long_path + ": socket path too long");
}

TEST_F(DialUnix, GivesUpWhenTheListenerNeverTakesTheConnection) {
  // Backlog 0 lets non-blocking connects fill the queue. The loop stops at the first one that
  // fails with EAGAIN, trying at most 16 times.
  const int listener = listenAt(path_, 0);
  // Fill the backlog so that further connects would have to wait.
  std::vector<int> queued;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path_.data(), path_.size());
  for (int i = 0; i < 16; ++i) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int err = errno;
    queued.push_back(fd);
    if (rc != 0) {
      ASSERT_EQ(err, EAGAIN);
      break;
    }
  }
  // With the queue full, the connect cannot complete, so dialUnix gives up after 100 ms with "i/o
  // timeout".
  auto socket = term::dialUnix(io_, path_, 100ms);
  ASSERT_FALSE(socket.has_value());
  EXPECT_EQ(socket.error().message, "dial unix " + path_ + ": i/o timeout");

  // Once the listener takes a queued connection, dialling succeeds again.
  const int accepted = ::accept(listener, nullptr, nullptr);
  // Accepting one queued connection frees a backlog slot.
  ASSERT_GE(accepted, 0);
  EXPECT_TRUE(term::dialUnix(io_, path_, 1s).has_value());
  ::close(accepted);
  for (int fd : queued) ::close(fd);
  ::close(listener);
}

}  // namespace
