// The STUN client of direct playback: server URLs, the reading of Binding Success Responses
// against the pending table, Binding transactions on a clock the test moves, over a real UDP
// socket to a server on 127.0.0.1 that the test plays, and the lookup of server names.
#include "recorder/cloud/playback/direct/stun.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "direct_support.h"
#include "runtime/runtime.h"
#include "support/captured_log.h"
#include "support/mutations.h"
#include "test_support.h"
#include "webrtc/stun.h"

namespace ovist_recorder::cloud::playback::direct::stun {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using testing::ManualClock;
namespace codec = ovist_webrtc::stun;

// The address bytes stand in the order they are written and the port is a plain number, so
// expected values read like the dotted text.
net::SocketAddress v4(std::array<std::uint8_t, 4> ip, std::uint16_t port) {
  return net::Ipv4SocketAddress{.address = ip, .port = port};
}
net::SocketAddress v6(std::string_view text, std::uint16_t port) {
  net::Ipv6SocketAddress a{.port = port};
  ::inet_pton(AF_INET6, std::string(text).c_str(), a.address.data());
  return a;
}

// All bytes of the id are equal, so id_of(0x42) is the id that fixed_id produces and a test can
// build a matching reply without reading the request.
TransactionId id_of(std::uint8_t fill) {
  TransactionId id{};
  id.fill(fill);
  return id;
}

// A Binding Success Response with the given attributes (type, value), length fixed up.
Bytes response(const TransactionId& id, const std::vector<std::pair<std::uint16_t, Bytes>>& attributes) {
  // Message type 0x0101, two length bytes left at zero until the attributes are in, then the magic
  // cookie 0x2112A442. With the 12 id bytes the header is 20 bytes long.
  Bytes m{0x01, 0x01, 0, 0, 0x21, 0x12, 0xA4, 0x42};
  m.insert(m.end(), id.begin(), id.end());
  for (const auto& [type, value] : attributes) {
    m.push_back(static_cast<std::uint8_t>(type >> 8));
    m.push_back(static_cast<std::uint8_t>(type));
    // The attribute's length counts the value without its padding: {'x', 'y', 'z'} is written with
    // length 3 and then gets one zero byte. Because the header's 20 bytes are a multiple of 4, the
    // total size shows when the attribute is aligned.
    m.push_back(static_cast<std::uint8_t>(value.size() >> 8));
    m.push_back(static_cast<std::uint8_t>(value.size()));
    m.insert(m.end(), value.begin(), value.end());
    while (m.size() % 4 != 0) m.push_back(0);
  }
  // L leaves out the header but counts attribute headers and padding. One IPv4 address attribute
  // gives 4 + 8 = 12, and no attributes give 0.
  const std::size_t length = m.size() - 20;
  m[2] = static_cast<std::uint8_t>(length >> 8);
  m[3] = static_cast<std::uint8_t>(length);
  return m;
}

// The value is a zero byte, family 1 for IPv4, then port and address in network order. Port 1000
// is 0x03E8 and becomes 3, 0xE8.
Bytes mapped(std::array<std::uint8_t, 4> ip, std::uint16_t port) {
  return {0, 1, static_cast<std::uint8_t>(port >> 8), static_cast<std::uint8_t>(port), ip[0], ip[1], ip[2], ip[3]};
}
Bytes xor_mapped(std::array<std::uint8_t, 4> ip, std::uint16_t port) {
  const std::uint16_t p = port ^ 0x2112;
  return {0, 1, static_cast<std::uint8_t>(p >> 8), static_cast<std::uint8_t>(p), static_cast<std::uint8_t>(ip[0] ^ 0x21),
          static_cast<std::uint8_t>(ip[1] ^ 0x12), static_cast<std::uint8_t>(ip[2] ^ 0xA4),
          static_cast<std::uint8_t>(ip[3] ^ 0x42)};
}

TEST(StunUrl, SplitsHostAndPortAsTheUrlsOfThePlaybackRequestHaveThem) {
  // The query is cut off before the port is looked for, so "?x=1:2" does not turn the port into 2.
  // A missing port means 3478, while a colon with nothing after it is refused. The scheme is
  // matched in lower case only, and an empty host passes only inside brackets.
  const std::vector<std::pair<std::string, std::optional<ServerName>>> cases{
      {"stun:host", ServerName{"host", 3478}},
      {"stun:host:19302", ServerName{"host", 19302}},
      {"stun:host:+80", ServerName{"host", 80}},
      {"stun:host:0", ServerName{"host", 0}},
      {"stun:host:65535", ServerName{"host", 65535}},
      {"stun:[::1]", ServerName{"::1", 3478}},
      {"stun:[::1]:5000", ServerName{"::1", 5000}},
      {"stun:[]", ServerName{"", 3478}},
      {"stun:host?transport=udp", ServerName{"host", 3478}},
      {"stun:host:3479?x=1:2", ServerName{"host", 3479}},
      {"stun:2001:db8::1", ServerName{"2001:db8:", 1}},  // unbracketed: split at the last colon
      {"stun:host:", std::nullopt},
      {"stun::80", std::nullopt},
      {"stun:host:65536", std::nullopt},
      {"stun:host:+", std::nullopt},
      {"stun:host:-1", std::nullopt},
      {"stun:host:8a", std::nullopt},
      {"stun:[::1]x", std::nullopt},
      {"stun:[::1]:", std::nullopt},
      {"stun:[::1", std::nullopt},
      {"stun:", std::nullopt},
      {"stun:?x", std::nullopt},
      {"turn:host", std::nullopt},
      {"stuns:host", std::nullopt},
      {"STUN:host", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(split_url(url), expected) << url;
}

TEST(StunReply, TakesThePendingTransactionsMappedAddress) {
  const auto id = id_of(7);
  const auto other = id_of(8);
  const Bytes xor_a = xor_mapped({192, 0, 2, 1}, 32853);
  const Bytes plain_a = mapped({198, 51, 100, 7}, 1000);
  const Bytes plain_b = mapped({198, 51, 100, 8}, 2000);
  // An IPv4 value needs 8 bytes, so this one fails on its length although its family is known.
  const Bytes bad_xor{0, 1, 0x11, 0x22};  // family 1 with 4 bytes
  // The length is right for IPv4, which leaves the family as the only reason to refuse it.
  const Bytes bad_plain{0, 3, 0, 1, 1, 2, 3, 4};  // no such family

  // The address serves two checks: whether it is set tells what accept_reply must return, and its
  // value is what the waiter must receive.
  struct Case {
    const char* name;
    Bytes datagram;
    std::optional<net::SocketAddress> address;  // nothing: not accepted
  };
  // L is 12 for this single attribute. Lowered to 11, it puts the end of the message at byte 31
  // while the value runs to byte 32.
  Bytes overrun = response(id, {{0x0020, xor_a}});
  overrun[3] -= 1;  // the attribute's value ends 1 byte past L
  Bytes trailing = response(id, {{0x0020, xor_a}});
  trailing.insert(trailing.end(), {9, 9, 9});  // past 20 + L: ignored
  Bytes bad_cookie = response(id, {{0x0020, xor_a}});
  bad_cookie[7] ^= 1;
  // L becomes 16, which claims 36 bytes where the datagram has 32.
  Bytes longer_l = response(id, {{0x0020, xor_a}});
  longer_l[3] += 4;  // 20 + L past the datagram
  // The cases fix the precedence: an XOR address wins over a plain one in either order, and the
  // first XOR ends the scan, so a broken one behind it does no harm. Among plain addresses the
  // last one counts, and if it is malformed the reply is refused instead of falling back to the
  // earlier good one.
  const std::vector<Case> cases{
      {"XOR-MAPPED-ADDRESS", response(id, {{0x0020, xor_a}}), v4({192, 0, 2, 1}, 32853)},
      {"XOR after MAPPED", response(id, {{0x0001, plain_a}, {0x0020, xor_a}}), v4({192, 0, 2, 1}, 32853)},
      {"XOR before MAPPED", response(id, {{0x0020, xor_a}, {0x0001, plain_a}}), v4({192, 0, 2, 1}, 32853)},
      {"the scan stops at XOR", response(id, {{0x0020, xor_a}, {0x0020, bad_xor}}), v4({192, 0, 2, 1}, 32853)},
      {"MAPPED-ADDRESS alone", response(id, {{0x0001, plain_a}}), v4({198, 51, 100, 7}, 1000)},
      {"the last of two MAPPED", response(id, {{0x0001, plain_a}, {0x0001, plain_b}}), v4({198, 51, 100, 8}, 2000)},
      {"other attributes skipped", response(id, {{0x8022, {'x', 'y', 'z'}}, {0x0001, plain_a}}),
       v4({198, 51, 100, 7}, 1000)},
      {"bytes past L", trailing, v4({192, 0, 2, 1}, 32853)},
      {"a malformed last MAPPED", response(id, {{0x0001, plain_a}, {0x0001, bad_plain}}), std::nullopt},
      {"a malformed XOR after a good MAPPED", response(id, {{0x0001, plain_a}, {0x0020, bad_xor}}), std::nullopt},
      {"no attributes (L = 0)", response(id, {}), std::nullopt},
      {"no address attribute", response(id, {{0x8022, {'x', 'y', 'z', 'w'}}}), std::nullopt},
      {"an attribute running past L", overrun, std::nullopt},
      {"L past the datagram", longer_l, std::nullopt},
      {"a bad cookie", bad_cookie, std::nullopt},
      {"a Binding Request", [&] { Bytes b = response(id, {{0x0020, xor_a}}); b[1] = 0x01; b[0] = 0x00; return b; }(),
       std::nullopt},
      {"an error response", [&] { Bytes b = response(id, {{0x0020, xor_a}}); b[0] = 0x01; b[1] = 0x11; return b; }(),
       std::nullopt},
      {"19 bytes", Bytes(19, 0), std::nullopt},
      {"another transaction", response(other, {{0x0020, xor_a}}), std::nullopt},
  };
  for (const auto& c : cases) {
    // A new table for each case keeps an entry left behind by a refused reply out of the next
    // case.
    StunPending table;
    auto rx = register_pending(table, id);
    EXPECT_EQ(accept_reply(table, c.datagram), c.address.has_value()) << c.name;
    const auto got = rx.try_recv();
    // The error of an empty receive is folded into nullopt, so a refused reply must also have
    // delivered nothing to the waiter.
    EXPECT_EQ(got ? std::optional(*got) : std::nullopt, c.address) << c.name;
  }
}

TEST(StunReply, ReadsTheSampleResponsesOfRfc5769) {
  // RFC 5769, 2.2 and 2.3: the IPv4 and IPv6 responses (with SOFTWARE, MESSAGE-INTEGRITY and
  // FINGERPRINT, which are skipped here).
  const Bytes ipv4{
      0x01, 0x01, 0x00, 0x3c, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86, 0xfa, 0x87,
      0xdf, 0xae, 0x80, 0x22, 0x00, 0x0b, 0x74, 0x65, 0x73, 0x74, 0x20, 0x76, 0x65, 0x63, 0x74, 0x6f, 0x72, 0x20,
      0x00, 0x20, 0x00, 0x08, 0x00, 0x01, 0xa1, 0x47, 0xe1, 0x12, 0xa6, 0x43, 0x00, 0x08, 0x00, 0x14, 0x2b, 0x91,
      0xf5, 0x99, 0xfd, 0x9e, 0x90, 0xc3, 0x8c, 0x74, 0x89, 0xf9, 0x2a, 0xf9, 0xba, 0x53, 0xf0, 0x6b, 0xe7, 0xd7,
      0x80, 0x28, 0x00, 0x04, 0xc0, 0x7d, 0x4c, 0x96};
  const Bytes ipv6{
      0x01, 0x01, 0x00, 0x48, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86, 0xfa, 0x87,
      0xdf, 0xae, 0x80, 0x22, 0x00, 0x0b, 0x74, 0x65, 0x73, 0x74, 0x20, 0x76, 0x65, 0x63, 0x74, 0x6f, 0x72, 0x20,
      0x00, 0x20, 0x00, 0x14, 0x00, 0x02, 0xa1, 0x47, 0x01, 0x13, 0xa9, 0xfa, 0xa5, 0xd3, 0xf1, 0x79, 0xbc, 0x25,
      0xf4, 0xb5, 0xbe, 0xd2, 0xb9, 0xd9, 0x00, 0x08, 0x00, 0x14, 0xa3, 0x82, 0x95, 0x4e, 0x4b, 0xe6, 0x7b, 0xf1,
      0x17, 0x84, 0xc9, 0x7c, 0x82, 0x92, 0xc2, 0x75, 0xbf, 0xe3, 0xed, 0x41, 0x80, 0x28, 0x00, 0x04, 0xc8, 0xfb,
      0x0b, 0x4c};
  // Both samples carry the same transaction id in bytes 8 to 19, so it is read once from the IPv4
  // message and used for both.
  TransactionId id;
  std::copy_n(ipv4.begin() + 8, 12, id.begin());
  StunPending table;
  auto rx4 = register_pending(table, id);
  EXPECT_TRUE(accept_reply(table, ipv4));
  EXPECT_EQ(rx4.try_recv().value(), v4({192, 0, 2, 1}, 32853));
  // The id has to be registered again because accepting the first response took its entry out of
  // the table.
  auto rx6 = register_pending(table, id);
  EXPECT_TRUE(accept_reply(table, ipv6));
  EXPECT_EQ(rx6.try_recv().value(), v6("2001:db8:1234:5678:11:2233:4455:6677", 32853));

  // The same bytes under another transaction id decode to another address.
  Bytes moved = ipv6;
  // Byte 19 of the datagram is byte 11 of the id. Both are flipped together, otherwise the reply
  // would not find the pending entry.
  moved[19] ^= 0xFF;
  TransactionId other = id;
  other[11] ^= 0xFF;
  auto rx_other = register_pending(table, other);
  EXPECT_TRUE(accept_reply(table, moved));
  const auto got = rx_other.try_recv().value();
  EXPECT_NE(got, v6("2001:db8:1234:5678:11:2233:4455:6677", 32853));
  // An IPv6 address is XORed with the cookie followed by the transaction id, so the id's last byte
  // masks address byte 15. Flipping it turns 0x77 into 0x88.
  EXPECT_EQ(std::get<net::Ipv6SocketAddress>(got).address[15], 0x77 ^ 0xFF);
}

TEST(StunReply, AReplyCompletesItsTransactionOnce) {
  const auto id = id_of(3);
  const Bytes reply = response(id, {{0x0020, xor_mapped({203, 0, 113, 5}, 4000)}});
  StunPending table;
  auto rx = register_pending(table, id);
  EXPECT_TRUE(accept_reply(table, reply));
  EXPECT_FALSE(accept_reply(table, reply)) << "the copy answering a retransmission";
  // The refused copy has not disturbed the address the first reply delivered.
  EXPECT_EQ(rx.try_recv().value(), v4({203, 0, 113, 5}, 4000));

  // A waiter already gone still has its reply taken; a forgotten one does not.
  { (void)register_pending(table, id); }
  // The receiver died at the end of the block above. True therefore means that the id was pending
  // and the reply well formed, not that somebody got the address.
  EXPECT_TRUE(accept_reply(table, reply));
  auto forgotten = register_pending(table, id);
  forget_pending(table, id);
  EXPECT_FALSE(accept_reply(table, reply));
  // The receiver is still held, so it is the removed entry alone that keeps the address from
  // arriving.
  EXPECT_FALSE(forgotten.try_recv());

  // Registering an id again closes the first waiter's slot.
  auto first = register_pending(table, id);
  auto second = register_pending(table, id);
  // The error is closed and not merely empty: the replaced waiter learns that no address can come
  // any more.
  EXPECT_EQ(first.try_recv().error(), ovist_runtime::oneshot::TryRecvError::closed);
  EXPECT_TRUE(accept_reply(table, reply));
  EXPECT_TRUE(second.try_recv());
}

TEST(StunReply, MutatedResponsesAreReadSafely) {
  const auto id = id_of(5);
  // The seeds cover an XOR IPv4 address, a plain address followed by an attribute that needs
  // padding, and an XOR value of family 2 with its 16 address bytes.
  const std::vector<ovist_webrtc::testing::Bytes> seeds{
      response(id, {{0x0020, xor_mapped({192, 0, 2, 1}, 1)}}),
      response(id, {{0x0001, mapped({192, 0, 2, 1}, 1)}, {0x8022, {'a'}}}),
      response(id, {{0x0020, Bytes{0, 2, 1, 2, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}}}),
  };
  StunPending table;
  ovist_webrtc::testing::for_each_mutation(seeds, 20000, [&](const ovist_webrtc::testing::Bytes& b) {
    // Registering inside the loop gives every mutation a pending entry, whether the previous one
    // was accepted and took it or was refused and left it to be replaced. The rule checked is that
    // an accepted reply has delivered an address.
    auto rx = register_pending(table, id);
    if (accept_reply(table, b)) {
      EXPECT_TRUE(rx.try_recv());
    }
  });
}

// A UDP socket on 127.0.0.1 that plays the STUN server: it reads what the client sends and
// answers when the test says so.
class TestServer {
 public:
  // The port stays zero in the bind, so the system picks a free one and getsockname reads it back.
  // Parallel test runs thus do not collide on a port.
  TestServer() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
    socklen_t len = sizeof sin;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sin), &len);
    port_ = ntohs(sin.sin_port);
  }
  ~TestServer() { ::close(fd_); }
  net::SocketAddress address() const { return v4({127, 0, 0, 1}, port_); }
  // The next datagram within `wait`, or nothing.
  std::optional<Bytes> receive(std::chrono::milliseconds wait) {
    pollfd p{fd_, POLLIN, 0};
    // A timeout (0) and a poll error (-1) both count as no datagram.
    if (::poll(&p, 1, static_cast<int>(wait.count())) != 1) return std::nullopt;
    Bytes b(2048);
    const auto n = ::recv(fd_, b.data(), b.size(), 0);
    if (n < 0) return std::nullopt;
    // Shrinking to the received size lets tests compare whole datagrams. An empty datagram gives
    // an empty vector, which differs from nothing.
    b.resize(static_cast<std::size_t>(n));
    return b;
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// The client's side of a transaction. TestServer only reads, so replies do not travel over the
// socket: the tests pass their bytes to accept_reply on `pending`, the table the request waits on.
struct Client {
  ovist_runtime::Runtime rt{ovist_runtime::testing::small()};
  std::shared_ptr<UdpSocket> socket = UdpSocket::bind({boost::asio::ip::address_v4::loopback(), 0}).value();
  std::shared_ptr<StunPending> pending = std::make_shared<StunPending>();
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
};

// Stands in for the random source of transaction ids. The return value reports success; a source
// that returns false makes the request fail.
bool fixed_id(std::span<std::uint8_t> out) {
  std::fill(out.begin(), out.end(), 0x42);
  return true;
}

// Waits until the clock has seen `n` sleeps.
void await_sleeps(const ManualClock& clock, std::size_t n) {
  // The request runs beside the test, so the clock may be moved only once the expected sleep is
  // recorded; an earlier advance could shift the instants under test. The assertion ends only this
  // helper, and the calling test goes on.
  ASSERT_TRUE(ovist_runtime::testing::wait_until([&] { return clock.sleeps().size() >= n; }, 1ms));
}

TEST(StunRequest, ASilentServerGetsThreeCopiesAtZeroHalfAndOneAndAHalfSeconds) {
  Client c;
  TestServer server;
  auto task = c.rt.spawn(request(c.socket, c.pending, server.address(), c.clock));
  std::vector<Bytes> sent;
  // Each step is the full length of the wait then under way, which moves the clock to 500 ms, 1500
  // ms and 3500 ms after the start.
  for (const auto advance : {500ms, 1000ms, 2000ms}) {
    // With no copy collected yet the first sleep is awaited, then the second and the third.
    await_sleeps(*c.clock, sent.size() + 1);
    auto d = server.receive(5s);
    ASSERT_TRUE(d);
    sent.push_back(*d);
    EXPECT_FALSE(server.receive(20ms)) << "one copy per wait";
    c.clock->advance(advance);
  }
  const auto result = c.rt.block_on(task.join());
  ASSERT_TRUE(result);
  // The outer result says that the task ran to its end, the inner one that it found no address.
  EXPECT_FALSE(*result);
  EXPECT_FALSE(server.receive(50ms));
  const auto t0 = ManualClock::kStart;
  // The last wait is 2 s long and follows the third copy; when it ends the request gives up
  // without sending a fourth.
  EXPECT_EQ(c.clock->sleeps(), (std::vector{t0 + 500ms, t0 + 1500ms, t0 + 3500ms}));

  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].size(), 20u);
  // Type 0x0001 is a Binding Request, and length 0 fits the 20 bytes: the request is a bare header
  // without attributes.
  EXPECT_EQ(Bytes(sent[0].begin(), sent[0].begin() + 8), (Bytes{0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42}));
  // The copies are identical down to the transaction id, so a reply to any of them completes the
  // one pending entry.
  EXPECT_EQ(sent[1], sent[0]);
  EXPECT_EQ(sent[2], sent[0]);
  // The transaction was forgotten: its reply is the stack's now.
  TransactionId id;
  std::copy_n(sent[0].begin() + 8, 12, id.begin());
  EXPECT_FALSE(accept_reply(*c.pending, response(id, {{0x0020, xor_mapped({192, 0, 2, 9}, 9)}})));
}

TEST(StunRequest, TheReplyToARetransmissionGivesTheMappedAddress) {
  Client c;
  TestServer server;
  auto task = c.rt.spawn(request(c.socket, c.pending, server.address(), c.clock));
  await_sleeps(*c.clock, 1);
  ASSERT_TRUE(server.receive(5s));
  c.clock->advance(500ms);
  await_sleeps(*c.clock, 2);
  const auto copy = server.receive(5s);
  ASSERT_TRUE(copy);
  TransactionId id;
  // The id is read from the second copy, so the reply belongs to the retransmission.
  std::copy_n(copy->begin() + 8, 12, id.begin());
  const Bytes reply = response(id, {{0x0020, xor_mapped({203, 0, 113, 77}, 61000)}});
  EXPECT_TRUE(accept_reply(*c.pending, reply));
  // The clock is not moved again: the reply itself must wake the request out of its second wait,
  // or this join would hang.
  const auto result = c.rt.block_on(task.join());
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, v4({203, 0, 113, 77}, 61000));
  EXPECT_FALSE(accept_reply(*c.pending, reply)) << "a second copy is not taken";
}

TEST(StunRequest, FailuresEndTheTransactionAtOnce) {
  Client c;
  TestServer server;
  {
    ovist_runtime::testing::CapturedLog log("debug");
    // An IPv4 socket cannot send to an IPv6 server.
    const auto server6 = v6("::1", 3478);
    // With fixed_id the test knows the id of a request that never reached a server, and can offer
    // a matching reply afterwards.
    const auto r = c.rt.block_on(request(c.socket, c.pending, server6, c.clock, fixed_id));
    EXPECT_FALSE(r);
    const auto lines = log.matching({"sending a STUN request failed", "[::1]:3478"});
    // The message shows the last captured line if there is one; the check for an empty log comes
    // first because back() needs an element.
    ASSERT_EQ(lines.size(), 1u) << (log.lines().empty() ? "" : log.lines().back());
    EXPECT_NE(lines[0].find("err="), std::string::npos) << lines[0];
    EXPECT_FALSE(accept_reply(*c.pending, response(id_of(0x42), {{0x0020, xor_mapped({192, 0, 2, 9}, 9)}})))
        << "the transaction was forgotten";
  }
  {
    ovist_runtime::testing::CapturedLog log("debug");
    const auto r = c.rt.block_on(request(c.socket, c.pending, server.address(), c.clock,
                                         [](std::span<std::uint8_t>) { return false; }));
    EXPECT_FALSE(r);
    EXPECT_FALSE(server.receive(50ms)) << "nothing is sent without a transaction id";
    // A failed id source ends the request quietly, with no line that mentions STUN.
    EXPECT_TRUE(log.with("STUN").empty());
  }
  // Neither failure got as far as a wait, so both requests ended without the clock being moved.
  EXPECT_TRUE(c.clock->sleeps().empty());
}

TEST(StunRequest, AnAbandonedRequestLeavesItsEntryForTheReply) {
  Client c;
  TestServer server;
  auto task = c.rt.spawn(request(c.socket, c.pending, server.address(), c.clock, fixed_id));
  // The first sleep shows that the request has registered its entry. Aborting sooner could stop it
  // before there was an entry to leave behind.
  await_sleeps(*c.clock, 1);
  task.abort();
  (void)c.rt.block_on(task.join());
  // An abort does not run the step that forgets the transaction, so a late reply is still taken
  // from the table although nobody waits for it.
  EXPECT_TRUE(accept_reply(*c.pending, response(id_of(0x42), {{0x0020, xor_mapped({192, 0, 2, 9}, 9)}})));
}

TEST(StunResolve, LiteralsAtOnceNamesThroughTheResolverAndSlowOrBadOnesSkipped) {
  ovist_runtime::Runtime rt(ovist_runtime::testing::small());
  ovist_runtime::testing::CapturedLog log("debug");
  auto clock = std::make_shared<ManualClock>();
  // slow.example is left out on purpose, since the resolver stalls on a host it does not know. The
  // zero ports are placeholders: lookup writes the requested port into each address.
  auto resolver = std::make_shared<testing::ScriptedHostResolver>(std::map<std::string, testing::ScriptedHostResolver::Answer>{
      {"one.example", std::vector{v4({192, 0, 2, 10}, 0), v6("2001:db8::10", 0)}},
      {"three.example", std::vector{v4({192, 0, 2, 30}, 0)}},
      {"broken.example", std::unexpected(std::string("Name or service not known"))},
  });
  const std::vector<std::string> urls{
      "stun:one.example",        "stun:slow.example:3479", "stun:three.example:5000", "turn:one.example",
      "stun:broken.example",     "stun:192.0.2.40:1",      "stun:[2001:db8::50]",     "stun:one.example",
  };
  auto task = rt.spawn(resolve(urls, resolver, clock));
  // The slow lookup is the only one left waiting; its limit is 2 s from its start.
  ASSERT_TRUE(ovist_runtime::testing::wait_until(
      [&] { return resolver->asked().size() == 2 && clock->sleeping() == 1; }, 1ms));
  // The clock still stands at its start, as the answer for one.example came without any waiting,
  // so the limit of the slow lookup falls at exactly 2 s.
  EXPECT_EQ(clock->sleeps().back(), ManualClock::kStart + 2s);
  clock->advance(1999ms);
  // A pause in real time gives the task a chance to finish wrongly while the manual clock is 1 ms
  // short of the limit.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(task.is_finished());
  clock->advance(1ms);
  const auto result = rt.block_on(task.join());
  ASSERT_TRUE(result);
  // Addresses keep the order of the URLs, and a name may add several. The repeated
  // stun:one.example adds its two again, so duplicates are not removed.
  EXPECT_EQ(*result, (std::vector{v4({192, 0, 2, 10}, 3478), v6("2001:db8::10", 3478), v4({192, 0, 2, 30}, 5000),
                                  v4({192, 0, 2, 40}, 1), v6("2001:db8::50", 3478), v4({192, 0, 2, 10}, 3478),
                                  v6("2001:db8::10", 3478)}));
  // Names are looked up one after another, and a repeated name is asked for again. The literals
  // and the turn: URL do not reach the resolver.
  EXPECT_EQ(resolver->asked(),
            (std::vector<std::string>{"one.example", "slow.example", "three.example", "broken.example", "one.example"}));
  EXPECT_EQ(log.matching({"resolving a STUN server took too long", "url=stun:slow.example:3479"}).size(), 1u);
  EXPECT_EQ(log.matching({"not a STUN URL", "url=turn:one.example"}).size(), 1u);
  EXPECT_EQ(log.matching({"a STUN server did not resolve", "url=stun:broken.example", "Name or service not known"}).size(),
            1u);
  // A skipped server is no more than a debug matter, so no line about STUN may carry a higher
  // level.
  for (const auto& line : log.with("STUN")) EXPECT_NE(line.find("DEBUG"), std::string::npos) << line;
}

}  // namespace
}  // namespace ovist_recorder::cloud::playback::direct::stun
