// The readiness probe against listeners of this user and of another one: only a connection that
// reached a socket of this user counts, whatever holds the port by the time the answer comes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <thread>

#include "recorder/probe.h"
#include "support/temp_dir.h"

namespace ovist_desktop::recorder {
namespace {

using testing::TempDir;
using testing::write;

constexpr uid_t kOtherUser = 65534;

// Waits up to `ms` for `fd` to become readable, then reads what is there.
bool read_within(int fd, void* into, std::size_t size, int ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, ms) == 1 && ::read(fd, into, size) > 0;
}

// A listener on 127.0.0.1 of its own port, bound with SO_REUSEADDR; -1 when that fails.
int listen_on(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(fd, 4) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::uint16_t port_of(int fd) {
  sockaddr_in at{};
  socklen_t size = sizeof at;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size);
  return ntohs(at.sin_port);
}

// In a child that has become another user: a listener on a port of its own, which it names on
// `out`; it takes one connection, closes the listener and says "c", waits for a byte on `in`,
// then reads the request and answers as a healthy recorder would. Async-signal-safe calls only.
[[noreturn]] void serve_as_other_user(int in, int out) {
  if (::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0) ::_exit(1);
  const int listener = listen_on(0);
  if (listener < 0) ::_exit(1);
  const std::uint16_t port = port_of(listener);
  if (::write(out, &port, sizeof port) != sizeof port) ::_exit(1);
  pollfd p{listener, POLLIN, 0};
  if (::poll(&p, 1, 5000) != 1) ::_exit(1);
  const int conn = ::accept(listener, nullptr, nullptr);
  ::close(listener);
  if (conn < 0 || ::write(out, "c", 1) != 1) ::_exit(1);
  char byte;
  if (!read_within(in, &byte, 1, 5000)) ::_exit(1);
  char request[4096];
  (void)read_within(conn, request, sizeof request, 2000);
  static constexpr char kReply[] =
      "HTTP/1.1 200 OK\r\nContent-Length: 28\r\nConnection: close\r\n\r\n{\"service\":\"ovist-recorder\"}";
  (void)::send(conn, kReply, sizeof kReply - 1, MSG_NOSIGNAL);
  ::close(conn);
  ::_exit(0);
}

// The probe's connection is taken by another user's listener, which then makes way for one of
// this user on the same port before it answers as a recorder: not ours.
TEST(Probe, TakesNoRecorderWhoseConnectionReachedAnotherUsersListener) {
  if (::geteuid() != 0) GTEST_SKIP() << "a listener of another user needs root";
  TempDir data;
  int to_child[2], from_child[2];
  ASSERT_EQ(::pipe2(to_child, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(from_child, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) serve_as_other_user(to_child[0], from_child[1]);
  ::close(to_child[0]);
  ::close(from_child[1]);
  struct Reap {
    pid_t pid;
    int in, out;
    ~Reap() {
      ::close(in);
      ::close(out);
      int status = 0;
      ::waitpid(pid, &status, 0);
    }
  } reap{child, to_child[1], from_child[0]};

  std::uint16_t port = 0;
  ASSERT_TRUE(read_within(reap.out, &port, sizeof port, 5000)) << "the other user's listener did not start";
  write(data / "daemon.json", "{\"port\":" + std::to_string(port) + "}");

  std::optional<ProbeResult> result;
  std::thread probing([&] { result = probe(data.path()); });
  char taken = 0;
  const bool accepted = read_within(reap.out, &taken, 1, 5000);
  // This user's listener on the port now, before the answer comes.
  const int own = accepted ? listen_on(port) : -1;
  (void)::write(reap.in, "b", 1);
  probing.join();
  if (own >= 0) ::close(own);
  ASSERT_TRUE(accepted) << "the other user's listener took no connection";
  ASSERT_GE(own, 0) << "this user's listener could not take the port";
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->answered);
  EXPECT_EQ(result->port, port);
}

// The token goes only where a listener of this user is: another user's listener is named with
// its uid, and a port nobody listens on is no place for it either.
TEST(Probe, OnlyAListenerOfThisUserIsOurRecorder) {
  const int own = listen_on(0);
  ASSERT_GE(own, 0);
  const std::uint16_t own_port = port_of(own);
  EXPECT_EQ(not_own_listener(own_port), std::nullopt);
  ::close(own);
  EXPECT_EQ(not_own_listener(own_port), "your recorder isn't listening on 127.0.0.1:" + std::to_string(own_port));

  if (::geteuid() != 0) GTEST_SKIP() << "a listener of another user needs root";
  int to_child[2], from_child[2];
  ASSERT_EQ(::pipe2(to_child, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(from_child, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0) ::_exit(1);
    const int listener = listen_on(0);
    const std::uint16_t port = listener < 0 ? 0 : port_of(listener);
    if (::write(from_child[1], &port, sizeof port) != sizeof port) ::_exit(1);
    char byte;
    (void)read_within(to_child[0], &byte, 1, 10'000);
    ::_exit(0);
  }
  ::close(to_child[0]);
  ::close(from_child[1]);
  std::uint16_t port = 0;
  const bool started = read_within(from_child[0], &port, sizeof port, 5000) && port != 0;
  const auto verdict = started ? not_own_listener(port) : std::nullopt;
  (void)::write(to_child[1], "x", 1);
  ::close(to_child[1]);
  ::close(from_child[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(started) << "the other user's listener did not start";
  EXPECT_EQ(verdict, "127.0.0.1:" + std::to_string(port) + " is held by a program of another user (uid 65534), not by your recorder");
}

}  // namespace
}  // namespace ovist_desktop::recorder
