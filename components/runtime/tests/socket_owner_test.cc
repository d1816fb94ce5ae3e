#include "runtime/own_user_peers.h"
#include "runtime/socket_owner.h"
#include "support/other_user.h"
#include "support/temp_dir.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace ovist_runtime::sockets {
namespace {

constexpr std::string_view kHeader =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

// One line of the kernel's table, as a little-endian machine writes it; inode 0 is a socket no
// process holds yet.
std::string row(std::string_view local, std::string_view remote, std::string_view state, uid_t uid,
                unsigned long inode = 1) {
  return "   0: " + std::string(local) + " " + std::string(remote) + " " + std::string(state) +
         " 00000000:00000000 00:00000000 00000000 " + std::to_string(uid) + "        0 " + std::to_string(inode) +
         " 1 0000000000000000 20 4 30 10 -1\n";
}

void write(const std::filesystem::path& path, const std::vector<std::string>& rows) {
  std::ofstream out(path);
  out << kHeader;
  for (const auto& r : rows) out << r;
}

constexpr std::string_view kLoopback = "0100007F";
constexpr std::string_view kAny = "00000000";
constexpr std::string_view kAny6 = "00000000000000000000000000000000";
constexpr std::string_view kMappedLoopback = "0000000000000000FFFF00000100007F";
constexpr std::string_view kLoopback6 = "00000000000000000000000001000000";

std::string at(std::string_view address, std::string_view port) { return std::string(address) + ":" + std::string(port); }

class SocketOwner : public ::testing::Test {
 protected:
  void SetUp() override {
    // 47820 = BACC, 40000 = 9C40.
    write(tables_.tcp, {
        row(at(kLoopback, "BACC"), at(kAny, "0000"), "0A", 1000),         // 47820: 127.0.0.1 ...
        row(at(kAny, "BACC"), at(kAny, "0000"), "0A", 1001),              // ... wins over 0.0.0.0
        row(at(kAny, "BACD"), at(kAny, "0000"), "0A", 1001),              // 47821: 0.0.0.0 only
        row(at(kLoopback, "BACE"), at(kLoopback, "9C40"), "01", 1002),    // 47822: connected, no listener
        row(at("0100000A", "BACF"), at(kAny, "0000"), "0A", 1003),        // 47823: 10.0.0.1
        row(at(kAny, "BAD1"), at(kAny, "0000"), "0A", 1006),              // 47825: loses to mapped 127.0.0.1
        row(at(kAny, "BAD2"), at(kAny, "0000"), "0A", 1008),              // 47826: wins over ::
        row(at(kLoopback, "BAD3"), at(kAny, "0000"), "0A", 1009),         // 47827: two users at one
        row(at(kLoopback, "BAD3"), at(kAny, "0000"), "0A", 1010),         //        address
        row(at("0200007F", "BAD5"), at(kAny, "0000"), "0A", 1012),        // 47829: 127.0.0.2
        // Connections to listeners: the server's end carries the listener's owner.
        row(at(kLoopback, "BACC"), at(kLoopback, "9C40"), "01", 1000),    // accepted
        row(at(kLoopback, "9C40"), at(kLoopback, "BACC"), "01", 0),       // the client's own end
        row(at(kLoopback, "BACD"), at(kLoopback, "9C41"), "01", 0, 0),    // not yet accepted
        row(at(kLoopback, "BACE"), at(kLoopback, "9C42"), "06", 0),       // time-wait
    });
    write(tables_.tcp6, {
        row(at(kAny6, "BAD0"), at(kAny6, "0000"), "0A", 1004),            // 47824: :: only
        row(at(kMappedLoopback, "BAD1"), at(kAny6, "0000"), "0A", 1005),  // 47825
        row(at(kAny6, "BAD2"), at(kAny6, "0000"), "0A", 1007),            // 47826
        row(at(kLoopback6, "BAD4"), at(kAny6, "0000"), "0A", 1011),       // 47828: ::1 takes no IPv4
        row(at(kMappedLoopback, "BAD0"), at(kMappedLoopback, "9C43"), "01", 1004),
    });
  }
  testing::TempDir dir_;
  SocketTables tables_{dir_ / "tcp", dir_ / "tcp6"};
};

TEST_F(SocketOwner, ListenerIsTheOneTheKernelWouldPick) {
  struct Case {
    Ipv4Endpoint at;
    std::optional<uid_t> owner;
  };
  for (const auto& c : std::vector<Case>{{{.port = 47820}, 1000},
                                         {{.port = 47821}, 1001},
                                         {{.port = 47822}, std::nullopt},
                                         {{.port = 47823}, std::nullopt},
                                         {{.port = 47824}, 1004},
                                         {{.port = 47825}, 1005},
                                         {{.port = 47826}, 1008},
                                         {{.port = 47827}, std::nullopt},
                                         {{.port = 47828}, std::nullopt},
                                         {{.port = 47829}, std::nullopt},
                                         {{.address = {127, 0, 0, 2}, .port = 47829}, 1012},
                                         {{.address = {10, 0, 0, 1}, .port = 47823}, 1003},
                                         {{.port = 47830}, std::nullopt}})
    EXPECT_EQ(listener_owner(c.at, tables_), c.owner) << c.at.port;
}

TEST_F(SocketOwner, OwnedByNeedsAListenerOfThatUser) {
  EXPECT_TRUE(listener_owner({.port = 47820}, tables_) == uid_t{1000});
  EXPECT_FALSE(listener_owner({.port = 47820}, tables_) == uid_t{1001});
  // Nothing listed is nobody's, root's included.
  EXPECT_FALSE(listener_owner({.port = 47830}, tables_) == uid_t{0});
  EXPECT_FALSE(listener_owner({.port = 47820}, {dir_ / "none", dir_ / "none6"}) == uid_t{1000});
}

TEST_F(SocketOwner, PeerIsTheServersEndOfTheConnection) {
  struct Case {
    std::uint16_t client_port;
    std::uint16_t server_port;
    std::optional<uid_t> owner;
  };
  for (const auto& c : std::vector<Case>{{40000, 47820, 1000},
                                         {40001, 47821, 1001},
                                         {40002, 47822, std::nullopt},
                                         {40003, 47824, 1004},
                                         {40000, 47821, std::nullopt},
                                         {40009, 47820, std::nullopt}})
    EXPECT_EQ(peer_owner({.port = c.client_port}, {.port = c.server_port}, tables_), c.owner) << c.client_port;
}

// The far end of a connection to 127.0.0.1:47820 from port 40000, as kernels list it: an end not
// yet accepted is listed under the listener's uid by newer kernels and under uid 0 with inode 0
// by those that take the uid from the socket's inode (Debian 12's among them); either way it is
// judged by the listeners that may have taken it.
TEST_F(SocketOwner, PeerIsJudgedTheSameOnEveryKernel) {
  const std::string listener = row(at(kLoopback, "BACC"), at(kAny, "0000"), "0A", 1000);
  const std::string wildcard_of_another = row(at(kAny, "BACC"), at(kAny, "0000"), "0A", 2000);
  const std::string client_end = row(at(kLoopback, "9C40"), at(kLoopback, "BACC"), "01", 1000);
  const auto server_end = [](std::string_view state, uid_t uid, unsigned long inode) {
    return row(at(kLoopback, "BACC"), at(kLoopback, "9C40"), state, uid, inode);
  };
  struct Case {
    const char* name;
    std::vector<std::string> tcp;
    std::vector<std::string> tcp6;
    std::optional<uid_t> owner;
  };
  const Case cases[] = {
      {"accepted, under the accepting user", {listener, client_end, server_end("01", 1000, 77)}, {}, 1000},
      {"waiting, under the listener's uid", {listener, client_end, server_end("01", 1000, 0)}, {}, 1000},
      {"waiting, under uid 0 with inode 0", {listener, client_end, server_end("01", 0, 0)}, {}, 1000},
      {"waiting at the mapped address of an IPv6 listener",
       {client_end, server_end("01", 0, 0)}, {row(at(kMappedLoopback, "BACC"), at(kAny6, "0000"), "0A", 1000)}, 1000},
      {"a handshake not yet done, under the listener's uid", {listener, client_end, server_end("03", 1000, 0)}, {}, 1000},
      {"accepted by another user, whoever listens now", {listener, client_end, server_end("01", 2000, 78)}, {}, 2000},
      {"waiting at another user's listener", {row(at(kLoopback, "BACC"), at(kAny, "0000"), "0A", 2000), client_end,
                                              server_end("01", 0, 0)}, {}, 2000},
      {"waiting, with another user's wildcard listener that may have taken it",
       {listener, wildcard_of_another, client_end, server_end("01", 0, 0)}, {}, std::nullopt},
      {"waiting, with another user's listener on ::", {listener, client_end, server_end("01", 0, 0)},
       {row(at(kAny6, "BACC"), at(kAny6, "0000"), "0A", 2000)}, std::nullopt},
      {"waiting, its listener gone", {client_end, server_end("01", 0, 0)}, {}, std::nullopt},
      {"in TIME_WAIT", {listener, client_end, server_end("06", 0, 0)}, {}, std::nullopt},
      {"not listed", {listener, client_end}, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    write(tables_.tcp, c.tcp);
    write(tables_.tcp6, c.tcp6);
    EXPECT_EQ(peer_owner({.port = 40000}, {.port = 47820}, tables_), c.owner) << c.name;
  }
}

// The real tables: a listener and a connection of this process are listed under its user, both
// before and after the connection is accepted.
TEST(SocketOwnerLive, ThisProcesssListenerAndConnection) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::uint16_t port = ntohs(addr.sin_port);
  EXPECT_EQ(listener_owner({.port = port}), ::getuid());
  EXPECT_FALSE(listener_owner({.port = port}) == ::getuid() + 1);

  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  sockaddr_in local{};
  len = sizeof local;
  ASSERT_EQ(::getsockname(client, reinterpret_cast<sockaddr*>(&local), &len), 0);
  const Ipv4Endpoint from{.port = ntohs(local.sin_port)};
  EXPECT_EQ(peer_owner(from, {.port = port}), ::getuid());
  const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(accepted, 0);
  EXPECT_EQ(peer_owner(from, {.port = port}), ::getuid());
  ::close(accepted);
  ::close(client);
  ::close(listener);
}

// A loopback connection of this process: its listener, the client's end and the accepted end.
struct Connection {
  int listener = -1;
  int client = -1;
  int accepted = -1;
  ~Connection() {
    for (const int fd : {accepted, client, listener})
      if (fd >= 0) ::close(fd);
  }
};

// Listens on `address` (127.0.0.1, or ::1 when `ipv6`) at a port of its own; false when the
// machine has no such address.
bool listen_on(Connection& c, bool ipv6, sockaddr_storage& at) {
  at = {};
  socklen_t len = 0;
  if (ipv6) {
    auto& a = reinterpret_cast<sockaddr_in6&>(at);
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    len = sizeof a;
  } else {
    auto& a = reinterpret_cast<sockaddr_in&>(at);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    len = sizeof a;
  }
  c.listener = ::socket(at.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (c.listener < 0 || ::bind(c.listener, reinterpret_cast<sockaddr*>(&at), len) != 0) return false;
  if (::listen(c.listener, 4) != 0 || ::getsockname(c.listener, reinterpret_cast<sockaddr*>(&at), &len) != 0)
    return false;
  return true;
}

std::uint16_t port_of(const sockaddr_storage& at) {
  return ntohs(at.ss_family == AF_INET ? reinterpret_cast<const sockaddr_in&>(at).sin_port
                                       : reinterpret_cast<const sockaddr_in6&>(at).sin6_port);
}

// The client's end is this process's: found by the one exact lookup and in the tables read
// whole, for a connection over IPv4, over ::1, and from an IPv6 socket to an IPv4 listener.
TEST(SocketOwnerLive, TheClientOfAnAcceptedConnectionIsThisProcesssUser) {
  struct Case {
    const char* name;
    bool listen_ipv6;
    bool client_ipv6;
  };
  for (const auto& c : {Case{"IPv4", false, false}, Case{"::1", true, true}, Case{"mapped", false, true}}) {
    SCOPED_TRACE(c.name);
    Connection conn;
    sockaddr_storage at{};
    if (!listen_on(conn, c.listen_ipv6, at)) {
      ASSERT_TRUE(c.listen_ipv6) << "127.0.0.1 must be there";
      continue;  // a machine without ::1
    }
    sockaddr_storage to{};
    socklen_t len = sizeof(sockaddr_in);
    if (c.client_ipv6 && !c.listen_ipv6) {
      auto& a = reinterpret_cast<sockaddr_in6&>(to);
      a.sin6_family = AF_INET6;
      ASSERT_EQ(::inet_pton(AF_INET6, "::ffff:127.0.0.1", &a.sin6_addr), 1);
      a.sin6_port = htons(port_of(at));
      len = sizeof a;
    } else {
      to = at;
      len = c.listen_ipv6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    }
    conn.client = ::socket(to.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(conn.client, reinterpret_cast<sockaddr*>(&to), len), 0);
    conn.accepted = ::accept4(conn.listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(conn.accepted, 0);
    EXPECT_EQ(client_owner(conn.accepted), ::geteuid());
    EXPECT_EQ(client_owner(conn.accepted, SocketTables{}), ::geteuid());
    // Once the client has let its end go, nobody holds it.
    ::close(conn.client);
    conn.client = -1;
    EXPECT_EQ(client_owner(conn.accepted), std::nullopt);
    EXPECT_EQ(client_owner(conn.accepted, SocketTables{}), std::nullopt);
  }
}

// A connection from a program of another user (uid 65534) is that user's, the accepting process
// root or not.
TEST(SocketOwnerLive, TheClientOfAnotherUserIsThatUser) {
  Connection conn;
  sockaddr_storage at{};
  ASSERT_TRUE(listen_on(conn, false, at));
  const ovist_runtime::testing::OtherUserScript client(
      "import socket, sys, time\n"
      "s = socket.create_connection(('127.0.0.1', int(sys.argv[2])))\n"
      "print('connected', flush=True)\n"
      "time.sleep(3600)\n",
      {std::to_string(port_of(at))});
  if (!client.unavailable().empty()) GTEST_SKIP() << client.unavailable();
  conn.accepted = ::accept4(conn.listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(conn.accepted, 0);
  EXPECT_EQ(client_owner(conn.accepted), ovist_runtime::testing::OtherUserScript::kUid);
  EXPECT_EQ(client_owner(conn.accepted, SocketTables{}), ovist_runtime::testing::OtherUserScript::kUid);
}

// Refusals are logged at most once a minute; each line counts those since the line before.
TEST(RefusalNoteTest, OneLineAMinuteCountingThoseHeldBack) {
  RefusalNote note;
  const auto t0 = RefusalNote::Clock::time_point{} + std::chrono::hours(1);
  using std::chrono::seconds;
  struct Step {
    seconds at;
    std::optional<std::size_t> logged;
  };
  for (const auto& s : {Step{seconds(0), 1}, Step{seconds(1), std::nullopt}, Step{seconds(59), std::nullopt},
                        Step{seconds(60), 3}, Step{seconds(119), std::nullopt}, Step{seconds(400), 2},
                        Step{seconds(401), std::nullopt}})
    EXPECT_EQ(note.refused(t0 + s.at), s.logged) << s.at.count();
}

}  // namespace
}  // namespace ovist_runtime::sockets
