// The socket read loops and the gathering of a direct peer over real UDP sockets on 127.0.0.1,
// with a STUN responder the test runs and a clock the test moves.
#include <thread>

#include <gtest/gtest.h>

#include "direct_support.h"
#include "recorder/cloud/playback/direct/addresses.h"
#include "recorder/cloud/playback/direct/peer.h"
#include "runtime/runtime.h"
#include "runtime/select.h"
#include "runtime/time.h"
#include "test_support.h"
#include "webrtc/stun.h"

namespace ovist_recorder::cloud::playback::direct::peer {
namespace {

using namespace std::chrono_literals;
using testing::ManualClock;
using testing::Bytes;
namespace codec = ovist_webrtc::stun;

struct Peer {
  ovist_runtime::Runtime rt{ovist_runtime::testing::small()};
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<stun::StunPending> pending = std::make_shared<stun::StunPending>();
  std::vector<PeerSocket> sockets;
  ovist_runtime::CancellationSource stop;

  explicit Peer(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      auto s = UdpSocket::bind({boost::asio::ip::address_v4::loopback(), 0}).value();
      boost::system::error_code ec;
      sockets.push_back({from_endpoint(s->local_endpoint(ec)), s});
      EXPECT_FALSE(ec) << ec.message();
    }
  }
  std::uint16_t port(std::size_t i) const { return std::get<net::Ipv4SocketAddress>(sockets[i].local).port; }
};

struct Datagram {
  Bytes bytes;
  net::SocketAddress local;
};

// Passes every datagram on to a channel, which closes as the read loop lets go of the sink.
// `more_due` is what it answers when the loop has caught up.
class ChannelSink final : public DatagramSink {
 public:
  explicit ChannelSink(ovist_runtime::mpsc::UnboundedSender<Datagram> out, bool more_due = false)
      : out_(std::move(out)), more_due_(more_due) {}
  bool take(const net::SocketAddress& local, const net::SocketAddress&, std::span<const std::uint8_t> bytes) override {
    return out_.send(Datagram{Bytes(bytes.begin(), bytes.end()), local}).has_value();
  }
  bool caught_up() override { return more_due_; }

 private:
  ovist_runtime::mpsc::UnboundedSender<Datagram> out_;
  bool more_due_;
};

TEST(PeerSockets, RepliesToPendingTransactionsStayOutOfTheDriversDatagrams) {
  Peer p(1);
  auto [tx, rx] = ovist_runtime::mpsc::unbounded_channel<Datagram>();
  auto sink = std::make_shared<ChannelSink>(std::move(tx));
  auto task = p.rt.spawn(read_socket(p.sockets[0], p.pending, std::move(sink), p.stop.token(), p.clock));
  codec::TransactionId pending_id{}, other_id{};
  pending_id.fill(1);
  other_id.fill(2);
  auto waiter = stun::register_pending(*p.pending, pending_id);
  const auto mapped = ovist_webrtc::SocketAddress::v4({192, 0, 2, 9}, 9);
  const Bytes reply = codec::Builder(codec::kBindingSuccess, pending_id).add_xor_address(mapped).finish();
  const Bytes unknown = codec::Builder(codec::kBindingSuccess, other_id).add_xor_address(mapped).finish();
  const Bytes check = codec::Builder(codec::kBindingRequest, other_id).add_text(codec::attribute::kUsername, "a:b").finish();
  const testing::UdpEnd viewer;
  for (const Bytes* b : {&reply, &unknown, &check}) viewer.send(p.sockets[0].local, *b);
  viewer.send(p.sockets[0].local, Bytes{});
  const std::vector<Bytes> want{unknown, check, Bytes{}};
  for (const auto& w : want) {
    auto got = p.rt.block_on(ovist_runtime::select(rx.recv(), ovist_runtime::time::sleep(5s)));
    ASSERT_EQ(got.index(), 0u);
    ASSERT_TRUE(std::get<0>(got));
    EXPECT_EQ(std::get<0>(got)->bytes, w);
    EXPECT_EQ(std::get<0>(got)->local, p.sockets[0].local);
  }
  EXPECT_EQ(waiter.try_recv().value(), from_stack(mapped));
  p.stop.cancel();
  ASSERT_TRUE(p.rt.block_on(task.join()));
  EXPECT_FALSE(p.rt.block_on(rx.recv())) << "the read loop lets go of its sink as it ends";
}

// While the sink expects more, the loop pauses between reads and sleeps through arrivals; what
// came meanwhile, and what comes once it waits on the socket again, still reaches the sink in
// order, and the stop signal ends the loop wherever it waits.
TEST(PeerSockets, WhileMoreIsDueEveryDatagramStillArrivesInOrderAndTheStopSignalEndsTheLoop) {
  for (const bool more_due : {false, true}) {
    SCOPED_TRACE(more_due ? "more due" : "nothing due");
    Peer p(1);
    auto [tx, rx] = ovist_runtime::mpsc::unbounded_channel<Datagram>();
    auto task = p.rt.spawn(read_socket(p.sockets[0], p.pending, std::make_shared<ChannelSink>(std::move(tx), more_due),
                                       p.stop.token(), p.clock));
    const testing::UdpEnd viewer;
    std::uint8_t next = 0;
    for (const int burst : {1, 5, 1, 3}) {
      const std::uint8_t first = next;
      for (int i = 0; i < burst; ++i) viewer.send(p.sockets[0].local, Bytes{next++});
      for (std::uint8_t want = first; want != next; ++want) {
        auto got = p.rt.block_on(ovist_runtime::select(rx.recv(), ovist_runtime::time::sleep(5s)));
        ASSERT_EQ(got.index(), 0u) << "datagram " << int(want) << " never reached the sink";
        ASSERT_TRUE(std::get<0>(got));
        EXPECT_EQ(std::get<0>(got)->bytes, Bytes{want});
      }
      std::this_thread::sleep_for(3ms);  // past a pause: the next burst finds the loop waiting on the socket
    }
    p.stop.cancel();
    auto ended = p.rt.block_on(ovist_runtime::select(task.join(), ovist_runtime::time::sleep(5s)));
    ASSERT_EQ(ended.index(), 0u) << "the stop signal did not end the read loop";
    EXPECT_FALSE(p.rt.block_on(rx.recv()));
  }
}

TEST(PeerSockets, GatheringAsksEveryServerOfTheSocketsFamilyAndReportsInOrder) {
  Peer p(2);
  // Each answer moves the sender's port by its own shift, so that the answers are told apart.
  const auto shifted = [](std::uint16_t shift) {
    return testing::StunResponder::Options{.mapped = [shift](const net::SocketAddress& from) {
      return testing::v4({192, 0, 2, 1}, static_cast<std::uint16_t>(net::port_of(from) + shift));
    }};
  };
  testing::StunResponder first(testing::v4({127, 0, 0, 1}, 0), shifted(1000)), second(testing::v4({127, 0, 0, 1}, 0), shifted(2000));
  auto [tx, rx] = ovist_runtime::mpsc::unbounded_channel<GatherEvent>();
  std::vector<ovist_runtime::JoinHandle<void>> readers;
  for (const auto& s : p.sockets) {
    auto [dtx, drx] = ovist_runtime::mpsc::unbounded_channel<Datagram>();
    auto sink = std::make_shared<ChannelSink>(std::move(dtx));
    readers.push_back(p.rt.spawn(read_socket(s, p.pending, std::move(sink), p.stop.token(), p.clock)));
  }
  auto resolver = std::make_shared<testing::ScriptedHostResolver>(std::map<std::string, testing::ScriptedHostResolver::Answer>{});
  auto task = p.rt.spawn(gather_reflexive({first.url(), "stun:[::1]:3478", second.url()}, p.sockets, p.pending,
                                          std::move(tx), p.stop.token(), resolver, p.clock));
  std::vector<std::pair<std::uint16_t, std::uint16_t>> got;  // mapped port, base port
  for (;;) {
    auto e = p.rt.block_on(ovist_runtime::select(rx.recv(), ovist_runtime::time::sleep(10s)));
    ASSERT_EQ(e.index(), 0u);
    ASSERT_TRUE(std::get<0>(e));
    if (std::holds_alternative<gather_event::Done>(*std::get<0>(e))) break;
    const auto& r = std::get<gather_event::Reflexive>(*std::get<0>(e));
    got.emplace_back(std::get<net::Ipv4SocketAddress>(r.address).port, std::get<net::Ipv4SocketAddress>(r.base).port);
  }
  const auto a = p.port(0), b = p.port(1);
  EXPECT_EQ(got, (std::vector<std::pair<std::uint16_t, std::uint16_t>>{
                     {a + 1000, a}, {a + 2000, a}, {b + 1000, b}, {b + 2000, b}}));
  ASSERT_TRUE(p.rt.block_on(task.join()));
  p.stop.cancel();
}

TEST(PeerSockets, WithoutServersGatheringSaysDoneAtOnceAndTheStopSignalSilencesIt) {
  Peer p(1);
  {
    auto [tx, rx] = ovist_runtime::mpsc::unbounded_channel<GatherEvent>();
    auto resolver = std::make_shared<testing::ScriptedHostResolver>(std::map<std::string, testing::ScriptedHostResolver::Answer>{});
    ASSERT_TRUE(p.rt.block_on(p.rt.spawn(gather_reflexive({}, p.sockets, p.pending, std::move(tx), p.stop.token(), resolver, p.clock)).join()));
    auto e = rx.try_recv();
    ASSERT_TRUE(e);
    EXPECT_TRUE(std::holds_alternative<gather_event::Done>(*e));
    EXPECT_FALSE(rx.try_recv());
  }
  {
    auto [tx, rx] = ovist_runtime::mpsc::unbounded_channel<GatherEvent>();
    auto resolver = std::make_shared<testing::ScriptedHostResolver>(std::map<std::string, testing::ScriptedHostResolver::Answer>{});
    // A server that never answers keeps the request waiting on the clock.
    auto task = p.rt.spawn(gather_reflexive({"stun:127.0.0.1:9"}, p.sockets, p.pending, std::move(tx), p.stop.token(),
                                            resolver, p.clock));
    ASSERT_TRUE(ovist_runtime::testing::wait_until([&] { return p.clock->sleeping() >= 1; }, 1ms));
    p.stop.cancel();
    ASSERT_TRUE(p.rt.block_on(task.join()));
    EXPECT_FALSE(p.rt.block_on(rx.recv())) << "no done after the stop signal";
  }
}

}  // namespace
}  // namespace ovist_recorder::cloud::playback::direct::peer
