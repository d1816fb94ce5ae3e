// The registry's choice of a connection to make room: a watched connection is judged by the bytes
// its socket holds, over a pair of local stream sockets.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <thread>

#include "runtime/connections.h"

namespace ovist_runtime {
namespace {

struct SocketPair {
  int server = -1, client = -1;
  SocketPair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) server = fds[0], client = fds[1];
  }
  ~SocketPair() {
    if (server >= 0) ::close(server);
    if (client >= 0) ::close(client);
  }
};

TEST(Connections, AWatchedConnectionIsSilentOnlyWhileNoByteWaitsOnItsSocket) {
  enum class Peer { silent, sent, sent_and_read, closed, sent_then_own_copy_closed };
  const struct {
    const char* name;
    Peer peer;
    bool evicted;
  } cases[] = {
      {"nothing sent", Peer::silent, true},
      {"a request's first byte waits unread", Peer::sent, false},
      {"its bytes were read by the session", Peer::sent_and_read, true},
      {"the client closed", Peer::closed, true},
      {"bytes wait, the session's descriptor is closed", Peer::sent_then_own_copy_closed, false},
  };
  boost::asio::io_context io;
  for (const auto& c : cases) {
    SocketPair pair;
    ASSERT_GE(pair.server, 0);
    Connections conns(1, WhenFull::evict_idle_or_stalled);
    auto held = std::make_shared<Connection>();
    held->watch(pair.server);
    ASSERT_TRUE(conns.add(io.get_executor(), held)) << c.name;
    char byte = 'P';
    if (c.peer != Peer::silent && c.peer != Peer::closed) {
      ASSERT_EQ(::write(pair.client, &byte, 1), 1);
    }
    if (c.peer == Peer::sent_and_read) {
      ASSERT_EQ(::read(pair.server, &byte, 1), 1);
    }
    if (c.peer == Peer::closed) ::close(std::exchange(pair.client, -1));
    if (c.peer == Peer::sent_then_own_copy_closed) ::close(std::exchange(pair.server, -1));

    const bool placed = conns.add(io.get_executor(), std::make_shared<Connection>()).has_value();
    EXPECT_EQ(placed, c.evicted) << c.name;
    EXPECT_EQ(held->evicted(), c.evicted) << c.name;
  }
}

// With a least silence, a connection that has just come (or just been answered) is not yet silent:
// a newcomer is turned away rather than take its place, and once the silence has passed it is.
TEST(Connections, AConnectionMakesRoomOnlyOnceItHasBeenSilentForTheLeastSilence) {
  boost::asio::io_context io;
  Connections conns(1, WhenFull::evict_idle_or_stalled, std::chrono::milliseconds(200));
  auto held = std::make_shared<Connection>();
  ASSERT_TRUE(conns.add(io.get_executor(), held));
  EXPECT_FALSE(conns.add(io.get_executor(), std::make_shared<Connection>())) << "a connection just made";
  EXPECT_FALSE(held->evicted());
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  ASSERT_TRUE(held->begin_request());
  held->set_idle();
  EXPECT_FALSE(conns.add(io.get_executor(), std::make_shared<Connection>())) << "a connection just answered";
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  EXPECT_TRUE(conns.add(io.get_executor(), std::make_shared<Connection>())) << "silent for the least silence";
  EXPECT_TRUE(held->evicted());
}

// Which of two waiting connections makes room: without a least silence the one added first, even
// when it has just been answered; with one, the one that has waited longest.
TEST(Connections, TheOldestMakesRoomOrWithALeastSilenceTheOneSilentLongest) {
  using namespace std::chrono_literals;
  for (const auto least : {std::chrono::milliseconds(0), std::chrono::milliseconds(20)}) {
    SCOPED_TRACE(least.count());
    boost::asio::io_context io;
    Connections conns(2, WhenFull::evict_idle_or_stalled, least);
    auto older = std::make_shared<Connection>(), newer = std::make_shared<Connection>();
    ASSERT_TRUE(conns.add(io.get_executor(), older));
    std::this_thread::sleep_for(30ms);
    ASSERT_TRUE(conns.add(io.get_executor(), newer));
    std::this_thread::sleep_for(30ms);
    ASSERT_TRUE(older->begin_request());
    older->set_idle();  // answered just now
    if (least > 0ms) std::this_thread::sleep_for(least + 5ms);
    ASSERT_TRUE(conns.add(io.get_executor(), std::make_shared<Connection>()));
    EXPECT_EQ(older->evicted(), least == 0ms);
    EXPECT_EQ(newer->evicted(), least > 0ms);
  }
}

}  // namespace
}  // namespace ovist_runtime
