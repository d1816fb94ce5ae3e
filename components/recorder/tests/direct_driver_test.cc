// The connection driver of a direct peer over the scripted stack: the "pieces" channel and the
// viewer's messages, holding the sender back, the stop signal, the choice of socket for each
// datagram, gathered candidates and the failures that do or do not end the peer.
#include "recorder/cloud/playback/direct/peer.h"

#include <gtest/gtest.h>

#include "direct_support.h"
#include "recorder/cloud/playback/direct/addresses.h"
#include "runtime/runtime.h"
#include "support/captured_log.h"
#include "test_support.h"
#include "scripted_stack.h"

namespace ovist_recorder::cloud::playback::direct::peer {
namespace {

using namespace std::chrono_literals;
using testing::ManualClock;
using testing::Bytes;

using testing::v4;

Bytes text(std::string_view t) { return Bytes(t.begin(), t.end()); }

// One driver over the scripted stack, with the ends of its channels that the peer's other
// tasks would hold.
struct Driver {
  // Declared first so that it is destroyed last: the task handle and the channel ends below go
  // before the runtime they belong to.
  ovist_runtime::Runtime rt{ovist_runtime::testing::small()};
  std::shared_ptr<ScriptedStack> stack = std::make_shared<ScriptedStack>();
  // Shared with the stack and read by the driver's task on the runtime, so once start() has run a
  // test touches its contents only under `script->m`.
  std::shared_ptr<ScriptedStack::Script> script = stack->script();
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::vector<PeerSocket> sockets;
  ovist_runtime::CancellationSource stop;
  // The channel ends are empty until start() fills them. As optionals they can also be dropped on
  // their own, as `writes.reset()` does to close the sender's end while the peer runs.
  std::optional<ovist_runtime::mpsc::UnboundedSender<StackCandidate>> remote;
  std::optional<ovist_runtime::mpsc::UnboundedSender<GatherEvent>> gathered;
  std::optional<ovist_runtime::mpsc::Sender<ChannelWrite>> writes;
  std::optional<ovist_runtime::watch::Receiver<ChannelStatus>> status;
  std::optional<ovist_runtime::mpsc::Receiver<std::string>> candidates;
  ovist_runtime::JoinHandle<void> task;
  // Counts the candidates sent by kick(), which compares it with the number the stack has been
  // given. A candidate sent on `remote` in another way would let a later kick() return too early.
  std::size_t kicks = 0;

  // Port 0 lets the system pick a free port, so the address stored beside each socket is read back
  // after the bind. Tests send to it and compare it with the source of what they receive.
  explicit Driver(std::size_t socket_count = 1) {
    for (std::size_t i = 0; i < socket_count; ++i) {
      auto s = UdpSocket::bind({boost::asio::ip::address_v4::loopback(), 0}).value();
      boost::system::error_code ec;
      sockets.push_back({from_endpoint(s->local_endpoint(ec)), s});
      EXPECT_FALSE(ec) << ec.message();
    }
  }

  // Call it once, before kick() or write(). Whatever the script holds by then (buffered amounts, a
  // deadline, queued errors) is in place for the driver's first pass. The sockets are copied into
  // the peer, so tests can still read their addresses.
  void start() {
    auto connection = stack->connect(StackConfig{}, clock->now());
    ASSERT_TRUE(connection);
    auto [rtx, rrx] = ovist_runtime::mpsc::unbounded_channel<StackCandidate>();
    auto [gtx, grx] = ovist_runtime::mpsc::unbounded_channel<GatherEvent>();
    // Room for a single message: while the driver declines to take it, the next try_send fails,
    // which is how the tests see that the sender is held back.
    auto [wtx, wrx] = ovist_runtime::mpsc::channel<ChannelWrite>(1);
    auto [stx, srx] = ovist_runtime::watch::channel(ChannelStatus{});
    auto [ctx, crx] = ovist_runtime::mpsc::unbounded_channel<std::string>();
    remote = std::move(rtx);
    gathered = std::move(gtx);
    writes = std::move(wtx);
    status = std::move(srx);
    candidates = std::move(crx);
    DirectPeer peer{std::move(*connection),
                    stack,
                    clock,
                    ovist_protocol::PlaybackId::parse("0e4f6a8c-1b2d-4c3e-9f50-6a7b8c9d0e1f").value(),
                    sockets,
                    std::nullopt,
                    std::nullopt,
                    std::move(stx),
                    std::move(ctx)};
    task = rt.spawn(write_channel(std::move(peer), DriverInputs{std::make_shared<stun::StunPending>(), std::move(rrx),
                                                                std::move(grx), std::move(wrx), stop}));
  }

  // Queues outputs for the next drain and makes the driver take a pass (an added candidate).
  void kick(std::vector<StackOutput> outputs = {}) {
    {
      std::lock_guard lock(script->m);
      for (auto& o : outputs) script->outputs.emplace_back(std::move(o));
    }
    // Sent only after the outputs are queued, so the pass it causes finds them. The candidate
    // itself is of no interest; it is just an input every test can repeat.
    ASSERT_TRUE(remote->send(stack->parse_candidate("candidate:1 1 udp 1 192.0.2.1 9 typ host").value()));
    ++kicks;
    // Both conditions are needed. Without outputs the queue is empty from the start, and only the
    // candidate count shows that this kick arrived; with outputs, the candidate may be added
    // before they are drained.
    ASSERT_TRUE(ovist_runtime::testing::wait_until(
        [&] {
          std::lock_guard lock(script->m);
          return script->remote.size() >= kicks && script->outputs.empty();
        },
        1ms));
    // The pass publishes after its drain.
    std::this_thread::sleep_for(5ms);
  }
  ChannelStatus now() const { return *status->borrow(); }
  bool await_status(const ChannelStatus& want) {
    return ovist_runtime::testing::wait_until([&] { return now() == want; }, 1ms);
  }
  // Sets the amount outright, and messages accepted later add to it: 0 followed by a write of 500
  // gives a status of 500 bytes and one message.
  void set_buffered(ChannelId id, std::size_t bytes) {
    std::lock_guard lock(script->m);
    script->channels[id].buffered = bytes;
  }
  std::size_t accepted(ChannelId id) {
    std::lock_guard lock(script->m);
    return script->channels[id].accepted.size();
  }
  // Fails the test if the channel's one place is still taken, so the driver must have picked up
  // the previous message first.
  void write(std::size_t size) { ASSERT_TRUE(writes->try_send(ChannelWrite{true, Bytes(size, 7)})); }
  // True once the task has finished with the stop signal raised. In a test that never cancels
  // `stop` itself, this also shows that the driver raised the signal on its own way out.
  bool ended() {
    return ovist_runtime::testing::wait_until([&] { return task.is_finished(); }, 1ms) && stop.is_cancelled();
  }
};

StackOutput open(ChannelId id, std::string label) { return StackEvent{stack_event::ChannelOpen{id, std::move(label)}}; }
StackOutput data(ChannelId id, bool binary, std::string_view t) {
  return StackEvent{stack_event::ChannelData{id, binary, text(t)}};
}

TEST(PeerDriver, ThePiecesChannelOpensThePlaybackAndOnlyItsTextStopEndsIt) {
  ovist_runtime::testing::CapturedLog log("debug");
  Driver d;
  // The two channels start from different amounts, so the status tells which one was chosen: 10
  // bytes written to channel 2 give 10, while channel 1 would give 510.
  d.set_buffered(1, 500);
  d.set_buffered(2, 0);
  d.start();
  d.kick({open(1, "chat"), StackEvent{stack_event::IceStateChanged{"checking"}}});
  // Waits in the channel through the next pass and is taken only when "pieces" opens below, where
  // it becomes the 10 bytes and one message of the status.
  d.write(10);
  d.kick();
  EXPECT_EQ(d.now(), (ChannelStatus{0, 0, ChannelState::connecting})) << "another label opens nothing";
  EXPECT_EQ(d.accepted(1), 0u);
  EXPECT_EQ(d.accepted(2), 0u) << "no message is taken while connecting";
  EXPECT_EQ(log.matching({"playback ICE state", "state=checking", "0e4f6a8c-1b2d-4c3e-9f50-6a7b8c9d0e1f"}).size(), 1u);

  d.kick({open(2, "pieces")});
  EXPECT_TRUE(d.await_status({10, 1, ChannelState::open}));
  EXPECT_EQ(log.with("the direct playback channel is open").size(), 1u);
  // Near misses, none of which may end the playback: the stop as binary, the stop on the other
  // channel, another type, text that is not JSON, JSON with something after it, and a second
  // opening of "chat".
  d.kick({data(2, true, R"({"type":"stop"})"), data(1, false, R"({"type":"stop"})"), data(2, false, R"({"type":"end"})"),
          data(2, false, "stop"), data(2, false, R"({"type":"stop"} x)"), open(1, "chat")});
  EXPECT_EQ(d.now(), (ChannelStatus{10, 1, ChannelState::open}));

  // White space around the JSON is allowed, unlike the trailing "x" above.
  d.kick({data(2, false, " {\"type\":\"stop\"}\n")});
  ASSERT_TRUE(d.ended());
  EXPECT_EQ(d.now().state, ChannelState::stopped) << "the stop signal raised as it ended does not make it closed";
  EXPECT_EQ(log.with("the viewer stopped the playback").size(), 1u);
  std::lock_guard lock(d.script->m);
  EXPECT_EQ(d.script->closes, 1u);
}

TEST(PeerDriver, MessagesAreHeldBackAboveOneMebibyteAndWhileOneIsPending) {
  Driver d;
  // One byte below the limit, so the one-byte writes land on each side of it: 1,048,575 + 1 is
  // still at the limit and the next message is taken, and only 1,048,577 holds the sender back.
  d.set_buffered(1, 1048575);
  d.start();
  d.kick({open(1, "pieces")});
  d.write(1);  // to exactly 1,048,576: still taking
  ASSERT_TRUE(d.await_status({1048576, 1, ChannelState::open}));
  d.write(1);  // to 1,048,577
  ASSERT_TRUE(d.await_status({1048577, 2, ChannelState::open}));
  d.write(1);
  d.kick();
  EXPECT_EQ(d.now(), (ChannelStatus{1048577, 2, ChannelState::open})) << "no message taken above 1 MiB";
  EXPECT_FALSE(d.writes->try_send(ChannelWrite{})) << "the sender waits";

  // Not accepted: the message stays pending, is offered again in every pass, and blocks new ones.
  const auto outcomes_left = [&] {
    std::lock_guard lock(d.script->m);
    return d.script->channels[1].outcomes.size();
  };
  {
    std::lock_guard lock(d.script->m);
    // Far more refusals than the test causes passes, so they do not run out. Each offer uses one
    // up, which makes the number left a count of the offers made.
    d.script->channels[1].outcomes.assign(1000, WriteOutcome::not_accepted);
  }
  d.set_buffered(1, 0);
  d.kick();
  // The message written before this must have left the channel and become the pending one, or the
  // write below would find no room.
  ASSERT_TRUE(ovist_runtime::testing::wait_until([&] { return outcomes_left() < 1000; }, 1ms));
  d.write(5);
  const auto offered = outcomes_left();
  d.kick();
  d.kick();
  EXPECT_LT(outcomes_left(), offered) << "offered again";
  EXPECT_FALSE(d.writes->try_send(ChannelWrite{})) << "the message behind it waits";
  EXPECT_EQ(d.accepted(1), 2u);
  // Above 1 MiB it is not offered again.
  d.set_buffered(1, 1048577);
  // This pass comes before the count is read, so that an offer begun under the old buffered amount
  // is not mistaken for one made above the limit.
  d.kick();
  const auto held = outcomes_left();
  d.kick();
  d.kick();
  EXPECT_EQ(outcomes_left(), held);
  {
    std::lock_guard lock(d.script->m);
    d.script->channels[1].outcomes.clear();
  }
  d.set_buffered(1, 0);
  d.kick();
  // The buffered amount was set to 0, so 1 + 5 bytes make 6; the two messages accepted earlier and
  // these two make 4.
  EXPECT_TRUE(d.await_status({6, 4, ChannelState::open})) << "the pending one, then the one behind it";

  // The sender's end closing leaves the peer running.
  d.writes.reset();
  d.kick();
  EXPECT_EQ(d.now().state, ChannelState::open);
  d.stop.cancel();
  ASSERT_TRUE(d.ended());
  EXPECT_EQ(d.now(), (ChannelStatus{6, 4, ChannelState::closed}));
}

TEST(PeerDriver, EndingsAndFailures) {
  struct Case {
    const char* name;
    std::function<void(Driver&)> act;
    ChannelState final_state;
    // Empty when no line is checked. Otherwise the second entry is the message looked up in the
    // log, and that one line must contain all the entries.
    std::vector<std::string_view> log;
  };
  const std::vector<Case> cases{
      {"the recorded channel closes", [](Driver& d) { d.kick({StackEvent{stack_event::ChannelClose{1}}}); },
       ChannelState::closed, {}},
      {"the connection dies",
       [](Driver& d) {
         {
           std::lock_guard lock(d.script->m);
           d.script->alive = false;
         }
         d.kick();
       },
       ChannelState::closed, {}},
      // Seen in the pass a read loop takes after a datagram, while the driver waits.
      {"the connection dies as a datagram arrives",
       [](Driver& d) {
         {
           // No kick follows in this case, so it is the datagram that has to make the driver
           // notice.
           std::lock_guard lock(d.script->m);
           d.script->alive = false;
         }
         const testing::UdpEnd viewer;
         viewer.send(d.sockets[0].local, Bytes{0x17, 0xfe, 0xfd, 1});
       },
       ChannelState::closed, {}},
      {"draining fails", [](Driver& d) { d.kick({}); std::lock_guard lock(d.script->m); d.script->outputs.emplace_back(std::unexpected(StackError{"sctp broke"})); },
       ChannelState::closed, {"WARN", "the playback peer failed", "sctp broke"}},
      {"a write fails",
       [](Driver& d) {
         {
           std::lock_guard lock(d.script->m);
           d.script->channels[1].outcomes.push_back(std::unexpected(StackError{"too big"}));
         }
         d.write(3);
       },
       ChannelState::closed, {"WARN", "writing to the playback channel failed", "too big"}},
  };
  for (const auto& c : cases) {
    ovist_runtime::testing::CapturedLog log("debug");
    Driver d;
    d.set_buffered(1, 0);
    d.start();
    // Channel 7 is not the "pieces" channel, so its closing must leave the peer running for the
    // case to act on.
    d.kick({open(1, "pieces"), StackEvent{stack_event::ChannelClose{7}}});
    c.act(d);
    // The case queues its error while holding `script->m` until it returns. kick() locks the same
    // mutex, so the pass that drains the error can only be asked for here.
    if (std::string_view(c.name) == "draining fails") d.kick();
    ASSERT_TRUE(d.ended()) << c.name;
    EXPECT_EQ(d.now().state, c.final_state) << c.name;
    if (!c.log.empty()) {
      const auto lines = log.with(c.log[1]);
      ASSERT_EQ(lines.size(), 1u) << c.name;
      for (const auto part : c.log) EXPECT_NE(lines[0].find(part), std::string::npos) << c.name << ": " << lines[0];
    }
  }
}

TEST(PeerDriver, TheLastStatusKeepsWhatTheChannelLeftUnacknowledgedWhenItEnded) {
  // Once the stack no longer finds the channel (closed, or the connection gone) the bytes it left
  // outstanding still count: a channel that closed before its last bytes were taken is no
  // delivery.
  for (const bool connection_dies : {false, true}) {
    Driver d;
    d.set_buffered(1, 0);
    d.start();
    d.kick({open(1, "pieces")});
    d.write(500);
    // The message must be counted before the channel goes, or the 500 bytes might never have been
    // outstanding.
    ASSERT_TRUE(d.await_status(ChannelStatus{500, 1, ChannelState::open}));
    if (connection_dies) {
      {
        std::lock_guard lock(d.script->m);
        d.script->alive = false;
      }
      d.kick();
    } else {
      d.kick({StackEvent{stack_event::ChannelClose{1}}});
    }
    ASSERT_TRUE(d.ended());
    EXPECT_EQ(d.now(), (ChannelStatus{500, 1, ChannelState::closed})) << connection_dies;
  }
}

TEST(PeerDriver, ARefusedTickOrDatagramIsLoggedAndThePeerGoesOn) {
  ovist_runtime::testing::CapturedLog log("debug");
  Driver d;
  {
    std::lock_guard lock(d.script->m);
    d.script->deadline = ManualClock::kStart + 40ms;
    d.script->timeout_errors.push_back(StackError{"late"});
    d.script->receive_errors.push_back(StackError{"bad record"});
  }
  d.start();
  // The driver must be asleep on the manual clock before it is advanced, so that the advance is
  // what wakes it.
  ASSERT_TRUE(ovist_runtime::testing::wait_until([&] { return d.clock->sleeping() == 1; }, 1ms));
  d.clock->advance(40ms);
  ASSERT_TRUE(ovist_runtime::testing::wait_until([&] { return !log.with("the playback peer's timer failed").empty(); }, 1ms));
  {
    std::lock_guard lock(d.script->m);
    d.script->deadline = StackInstant::max();  // ticked: the stack asks for no timer now
  }
  const auto local = d.sockets[0].local;
  const testing::UdpEnd viewer, other;
  viewer.send(local, Bytes{0x16, 0xfe, 0xfd, 0, 0});
  viewer.send(local, Bytes{0xff, 1, 2});
  other.send(local, Bytes{0x17, 0xfe, 0xfd, 1});
  ASSERT_TRUE(ovist_runtime::testing::wait_until(
      [&] {
        std::lock_guard lock(d.script->m);
        // Two of the three: the refused datagram is still recorded by the stack, while the one
        // starting with 0xff never reaches it.
        return d.script->received.size() == 2;
      },
      1ms));
  EXPECT_EQ(log.matching({"DEBUG", "a playback datagram was refused", "bad record"}).size(), 1u);
  {
    std::lock_guard lock(d.script->m);
    ASSERT_FALSE(d.script->ticks.empty());
    EXPECT_EQ(d.script->ticks.front(), ManualClock::kStart + 40ms);
    EXPECT_EQ(d.script->received[0].source, viewer.address());
    EXPECT_EQ(d.script->received[1].source, other.address()) << "the unknown kind was dropped";
    EXPECT_EQ(d.script->received[1].destination, local);
    EXPECT_EQ(d.script->received[1].kind, DatagramKind::dtls);
  }
  d.kick();
  EXPECT_EQ(d.now().state, ChannelState::connecting);
  d.stop.cancel();
  ASSERT_TRUE(d.ended());
}

TEST(PeerDriver, DatagramsLeaveByTheirSourceSocketOrTheFirstOfTheirFamily) {
  Driver d(2);
  const testing::UdpEnd viewer;
  d.start();
  net::Ipv6SocketAddress v6_destination{.port = 9};
  v6_destination.address[15] = 1;
  // The second names a source that no socket has, so the first IPv4 socket sends it. The third has
  // an IPv6 destination and only IPv4 sockets to leave by; the fourth, queued behind it, must
  // still go out.
  d.kick({StackTransmit{d.sockets[1].local, viewer.address(), text("second")},
          StackTransmit{v4({10, 9, 9, 9}, 1), viewer.address(), text("first of its family")},
          StackTransmit{d.sockets[1].local, v6_destination, text("no IPv6 socket")},
          StackTransmit{d.sockets[0].local, viewer.address(), text("first")}});
  const auto port_of = [](const PeerSocket& s) { return std::get<net::Ipv4SocketAddress>(s.local).port; };
  const std::vector<std::pair<std::string, std::uint16_t>> want{{"second", port_of(d.sockets[1])},
                                                                {"first of its family", port_of(d.sockets[0])},
                                                                {"first", port_of(d.sockets[0])}};
  for (const auto& [bytes, port] : want) {
    const auto got = viewer.receive(5000ms);
    ASSERT_TRUE(got) << bytes;
    EXPECT_EQ(std::string(got->first.begin(), got->first.end()), bytes);
    EXPECT_EQ(net::port_of(got->second), port) << bytes;
  }
  EXPECT_FALSE(viewer.receive(50ms));
}

// One drain's datagrams for one destination leave together where they can (one size, the last
// perhaps shorter, at most 64 of them); each still arrives on its own, whole and in order.
TEST(PeerDriver, ARunOfDatagramsArrivesOneByOneWholeAndInOrder) {
  Driver d;
  const testing::UdpEnd viewer;
  d.start();
  // Runs that end in different ways: three of 1200 closed by a shorter 700, two of 1200 closed by
  // a single byte, then 66 of equal size, two more than may leave together.
  std::vector<std::size_t> sizes{1200, 1200, 1200, 700, 1200, 1200, 1};
  sizes.insert(sizes.end(), 66, 100);
  std::vector<StackOutput> outputs;
  std::vector<Bytes> sent;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    Bytes bytes(sizes[i]);
    // The first byte is i * 7 modulo 256, which differs for all 73 datagrams, so a swapped or
    // wrongly split one cannot compare equal.
    for (std::size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<std::uint8_t>(i * 7 + k);
    sent.push_back(bytes);
    outputs.emplace_back(StackTransmit{d.sockets[0].local, viewer.address(), std::move(bytes)});
  }
  d.kick(std::move(outputs));
  for (std::size_t i = 0; i < sent.size(); ++i) {
    const auto got = viewer.receive(5000ms);
    ASSERT_TRUE(got) << "datagram " << i;
    EXPECT_EQ(got->first, sent[i]) << "datagram " << i;
  }
  EXPECT_FALSE(viewer.receive(50ms));
}

TEST(PeerDriver, GatheredCandidatesBecomeTextsForTheViewer) {
  ovist_runtime::testing::CapturedLog log("debug");
  Driver d;
  d.start();
  const auto base = d.sockets[0].local;
  net::Ipv6SocketAddress v6_mapped{.port = 7};
  v6_mapped.address[0] = 0x20;
  ASSERT_TRUE(d.gathered->send(gather_event::Reflexive{v4({203, 0, 113, 4}, 61000), base}));
  ASSERT_TRUE(d.gathered->send(gather_event::Reflexive{v4({203, 0, 113, 4}, 61000), base}));  // had already
  // An IPv6 address seen from an IPv4 base makes no valid candidate. It is logged and skipped, and
  // the gathering goes on.
  ASSERT_TRUE(d.gathered->send(gather_event::Reflexive{v6_mapped, base}));
  ASSERT_TRUE(d.gathered->send(gather_event::Done{}));
  auto first = d.rt.block_on(d.candidates->recv());
  ASSERT_TRUE(first);
  EXPECT_NE(first->find("203.0.113.4 61000 typ srflx raddr 127.0.0.1"), std::string::npos) << *first;
  // The very next text is the empty one that Done turns into, so neither the repeated address nor
  // the skipped one produced a text.
  auto done = d.rt.block_on(d.candidates->recv());
  ASSERT_TRUE(done);
  EXPECT_EQ(*done, "");
  EXPECT_EQ(log.matching({"DEBUG", "skipping a server-reflexive candidate", "addr=[2000::]:7", "err="}).size(), 1u);
  d.stop.cancel();
  ASSERT_TRUE(d.ended());
  EXPECT_FALSE(d.rt.block_on(d.candidates->recv())) << "the texts end with the peer";
}

}  // namespace
}  // namespace ovist_recorder::cloud::playback::direct::peer
