// The setup of a direct peer: which local addresses get a socket and a host candidate and in
// which order, the failures and their texts (nothing started after any of them), the tasks it
// starts, the candidate task's posts to the stand-in cloud, the serving's warning when an offer is
// not taken, and the checks the real stack answers on the peer's sockets.
#include "recorder/cloud/playback/direct/peer.h"

#include <gtest/gtest.h>

#include <regex>

#include "direct_support.h"
#include "playback_support.h"
#include "protocol/json.h"
#include "support/captured_log.h"
#include "webrtc/stun.h"
#include "scripted_mdns.h"
#include "scripted_stack.h"

namespace ovist_recorder::testing {
namespace {

namespace peer = pd::peer;
namespace codec = ovist_webrtc::stun;
using pd::InterfaceAddress;
using pd::testing::attribute;
using pd::testing::candidate_lines;
using pd::testing::offer;
using pd::testing::Bytes;
using pd::testing::v4;
using pd::testing::v6;
using namespace std::chrono_literals;

constexpr std::string_view kSignalRoute = "POST /v1/playbacks/{playback}/signal";

InterfaceAddress up(std::string name, net::SocketAddress address, bool is_up = true) {
  return InterfaceAddress{.name = std::move(name), .index = 1, .up = is_up, .address = address};
}

// Lets the peer's handle go, as the session task does at its end.
void release(std::expected<pd::DirectHandle, pd::PeerError>& opened) {
  const pd::DirectHandle gone = std::move(*opened);
  opened = std::unexpected(pd::PeerError::no_address());
}

class DirectPeerSetup : public PlaybackTest {
 protected:
  void SetUp() override {
    PlaybackTest::SetUp();
    make_handle(true);
  }
  pd::peer::PeerPlatform platform(std::shared_ptr<pd::InterfaceList> interfaces,
                                  std::shared_ptr<pd::WebRtcStack> stack = nullptr) {
    return pd::peer::PeerPlatform{.stack = stack ? std::move(stack) : stack_,
                                  .interfaces = std::move(interfaces),
                                  .resolver = std::make_shared<pd::testing::ScriptedHostResolver>(
                                      std::map<std::string, pd::testing::ScriptedHostResolver::Answer>{}),
                                  .mdns = std::make_shared<pd::ScriptedMdns>(),
                                  .clock = cloud::system_clock()};
  }
  std::expected<pd::DirectHandle, pd::PeerError> open(std::string text, pd::peer::PeerPlatform p,
                                                      std::vector<std::string> stun_urls = {}) {
    // Through an optional: the runtime's results must have a default value.
    auto opening = [](std::string sdp, std::vector<std::string> urls, ovist_protocol::PlaybackId id,
                      cloud::client::CloudClient client,
                      pd::peer::PeerPlatform with) -> ovist_runtime::Task<std::optional<std::expected<pd::DirectHandle, pd::PeerError>>> {
      co_return co_await peer::open(std::move(sdp), std::move(urls), id, std::move(client), std::move(with));
    };
    return std::move(*wait(opening(std::move(text), std::move(stun_urls), id_, *cloud::cloud_client(*handle_), std::move(p))));
  }
  std::vector<std::string> signals() {
    std::vector<std::string> out;
    for (const auto& r : cloud_.requests(kSignalRoute)) out.push_back(r.body);
    return out;
  }

  std::shared_ptr<pd::ScriptedStack> stack_ = std::make_shared<pd::ScriptedStack>();
  std::shared_ptr<pd::ScriptedStack::Script> script_ = stack_->script();
  ovist_protocol::PlaybackId id_ = ovist_protocol::PlaybackId::generate();
};

TEST(DirectPeerAddresses, UsableAddressesComeIpv4FirstInByteOrderEachOnce) {
  net::Ipv6SocketAddress scoped = std::get<net::Ipv6SocketAddress>(v6("fe80::1"));
  scoped.scope_id = 2;
  const std::vector<InterfaceAddress> listed{
      up("lo", v4({127, 0, 0, 1}, 0)),         up("lo", v6("::1")),
      up("eth0", v6("fd00::2")),                up("eth0", v4({10, 0, 0, 2}, 0)),
      up("eth0", net::SocketAddress{scoped}),   up("eth0", v4({169, 254, 3, 4}, 0)),
      up("eth1", v4({10, 0, 0, 2}, 0)),         up("eth1", v6("fd00::2")),
      up("eth1", v4({0, 0, 0, 0}, 0)),          up("eth1", v6("::")),
      up("eth1", v6("fe81::5")),                up("veth0", v4({10, 0, 0, 1}, 0), false),
      up("eth2", v4({9, 9, 9, 9}, 0)),          up("eth2", v4({169, 253, 0, 1}, 0)),
  };
  EXPECT_EQ(peer::usable_addresses(listed),
            (std::vector<net::SocketAddress>{v4({9, 9, 9, 9}, 0), v4({10, 0, 0, 2}, 0), v4({127, 0, 0, 1}, 0),
                                             v4({169, 253, 0, 1}, 0), v6("fd00::2"), v6("fe81::5")}));
}

TEST_F(DirectPeerSetup, EveryUsableAddressGetsASocketAndTheAnswerItsHostCandidateInOrder) {
  ovist_runtime::testing::CapturedLog log("debug");
  {
    std::lock_guard lock(script_->m);
    script_->host_errors["127.0.0.3"] = "not a candidate";
  }
  auto interfaces = std::make_shared<pd::FixedInterfaces>(std::vector<InterfaceAddress>{
      up("lo", v4({127, 0, 0, 4}, 0)), up("lo", v4({127, 0, 0, 3}, 0)), up("lo", v4({127, 0, 0, 1}, 0)),
      up("eth0", v4({127, 0, 0, 4}, 0)), up("eth0", v4({169, 254, 9, 9}, 0)), up("eth0", v6("fe80::9")),
      up("eth0", v6("::1")), up("veth", v4({127, 0, 0, 5}, 0), false), up("tun", v4({192, 0, 2, 55}, 0))});
  const auto before = std::chrono::steady_clock::now();
  auto opened = open(offer(), platform(interfaces));
  ASSERT_TRUE(opened) << opened.error().display();

  std::vector<std::string> hosts;
  {
    std::lock_guard lock(script_->m);
    ASSERT_EQ(script_->connections.size(), 1u);
    EXPECT_EQ(script_->connections[0].first.buffered_limit, 2162688u);
    EXPECT_GE(script_->connections[0].second, before);
    for (const auto& c : script_->local) hosts.push_back(ovist_webrtc::ip_text(c.address));
    ASSERT_EQ(script_->offers.size(), 1u);
  }
  EXPECT_EQ(hosts, (std::vector<std::string>{"127.0.0.1", "127.0.0.4"})) << "127.0.0.3 made no candidate";
  const auto lines = candidate_lines(opened->answer);
  ASSERT_EQ(lines.size(), 2u) << opened->answer;
  EXPECT_NE(lines[0].find(" 127.0.0.1 "), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find(" 127.0.0.4 "), std::string::npos) << lines[1];
  EXPECT_EQ(log.matching({"DEBUG ovist_recorder::cloud::playback::direct::peer: binding a playback socket failed",
                          "ip=192.0.2.55", "err="})
                .size(),
            1u)
      << ::testing::PrintToString(log.lines());
  EXPECT_EQ(log.with("binding a playback socket failed").size(), 1u);
  const auto skipped = log.matching({"skipping a host candidate", "addr=127.0.0.3:", R"(err="not a candidate")"});
  ASSERT_EQ(skipped.size(), 1u) << ::testing::PrintToString(log.lines());

  // The socket without a candidate still reads: its datagrams reach the stack.
  std::smatch port;
  ASSERT_TRUE(std::regex_search(skipped[0], port, std::regex("addr=127\\.0\\.0\\.3:([0-9]+)")));
  const auto third = v4({127, 0, 0, 3}, static_cast<std::uint16_t>(std::stoi(port[1].str())));
  const pd::testing::UdpEnd viewer;
  const Bytes check{0, 1, 0, 0};
  viewer.send(third, check);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(script_->m);
    return script_->received.size() == 1;
  }));
  {
    std::lock_guard lock(script_->m);
    EXPECT_EQ(script_->received[0].destination, third);
    EXPECT_EQ(script_->received[0].source, viewer.address());
  }
  // Without STUN servers the gathering is done at once, and its empty text is posted.
  ASSERT_TRUE(cloud_.wait_requests(kSignalRoute, 1, 10s));
  EXPECT_EQ(signals(), std::vector<std::string>{R"({"candidate":""})"});
  const auto posted = cloud_.requests(kSignalRoute)[0];
  EXPECT_EQ(posted.path, fmt::format("/v1/playbacks/{}/signal", id_.to_string()));
  EXPECT_EQ(posted.header("authorization").value_or(""), "Bearer " + handle_->link()->token);
  // The viewer's later candidates reach the stack.
  ASSERT_TRUE(opened->remote_candidates.send("a=candidate:7 1 udp 5 192.0.2.9 7 typ host"));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(script_->m);
    return script_->remote.size() == 1;
  }));

  // Releasing the handle ends the peer: the connection closes and the sockets read no more.
  release(opened);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(script_->m);
    return script_->closes == 1;
  }));
  viewer.send(third, check);
  std::this_thread::sleep_for(200ms);
  std::lock_guard lock(script_->m);
  EXPECT_EQ(script_->received.size(), 1u);
  EXPECT_TRUE(script_->after_close.empty()) << ::testing::PrintToString(script_->after_close);
}

TEST_F(DirectPeerSetup, EachFailureHasItsTextAndLeavesNothingRunning) {
  const auto loopback = [] { return std::make_shared<pd::FixedInterfaces>(std::vector<InterfaceAddress>{up("lo", v4({127, 0, 0, 1}, 0))}); };
  struct Case {
    std::string name;
    std::string offer;
    std::shared_ptr<pd::FixedInterfaces> interfaces;
    std::function<void(pd::ScriptedStack::Script&)> script;
    std::string want;  // the display text, or its beginning when it ends in "…"
    bool listed = true;
  };
  const std::vector<Case> cases{
      {"not SDP", "hello", loopback(), {}, "the viewer's offer is not valid SDP: …", false},
      {"too big", std::string(65537, 'v'), loopback(), {}, "the viewer's offer is not valid SDP: …", false},
      {"no list", offer(), std::make_shared<pd::FixedInterfaces>(ovist_runtime::files::IoError::from_errno(EACCES)), {},
       "i/o on the playback socket: …"},
      {"link-local and unspecified only", offer(),
       std::make_shared<pd::FixedInterfaces>(std::vector<InterfaceAddress>{
           up("eth0", v4({169, 254, 1, 1}, 0)), up("eth0", v6("fe80::1")), up("eth0", v4({0, 0, 0, 0}, 0)),
           up("eth0", v6("::")), up("lo", v6("::1")), up("lo", v4({127, 0, 0, 1}, 0), false)}),
       {}, "this PC has no network address to offer"},
      {"nothing binds", offer(),
       std::make_shared<pd::FixedInterfaces>(std::vector<InterfaceAddress>{up("tun", v4({192, 0, 2, 55}, 0))}), {},
       "this PC has no network address to offer"},
      {"connection", offer(), loopback(), [](auto& s) { s.connect_error = "no certificate"; }, "WebRTC: no certificate"},
      {"answer", offer(), loopback(), [](auto& s) { s.accept_error = "no common form"; }, "WebRTC: no common form"},
      {"drain", offer(), loopback(), [](auto& s) { s.outputs.emplace_back(std::unexpected(pd::StackError{"broken"})); },
       "WebRTC: broken"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto stack = std::make_shared<pd::ScriptedStack>();
    if (c.script) {
      std::lock_guard lock(stack->script()->m);
      c.script(*stack->script());
    }
    const auto opened = open(c.offer, platform(c.interfaces, stack));
    ASSERT_FALSE(opened);
    const std::string text = opened.error().display();
    if (c.want.ends_with("…")) {
      const std::string start = c.want.substr(0, c.want.size() - std::string_view("…").size());
      EXPECT_TRUE(text.starts_with(start) && text.size() > start.size()) << text;
    } else {
      EXPECT_EQ(text, c.want);
    }
    EXPECT_EQ(c.interfaces->calls(), c.listed ? 1u : 0u) << "the offer is read before any socket is bound";
  }
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(signals().empty()) << "no gathering ran";
}

TEST_F(DirectPeerSetup, AnOfferThatIsNotTakenIsWarnedAboutAndRelayed) {
  struct Case {
    std::string offer;
    std::vector<InterfaceAddress> addresses;
    std::string err;  // its beginning
  };
  for (const auto& c : {Case{offer(), {up("eth0", v4({169, 254, 1, 1}, 0)), up("eth0", v6("fe80::1"))},
                             R"(err="this PC has no network address to offer")"},
                        Case{"not sdp", {up("lo", v4({127, 0, 0, 1}, 0))}, R"(err="the viewer's offer is not valid SDP: )"}}) {
    ovist_runtime::testing::CapturedLog log;
    make_handle(true, {}, nullptr, peer::opener(platform(std::make_shared<pd::FixedInterfaces>(c.addresses))));
    const auto session = session_with({{0, 2'000'000, 1000}});
    const auto id = ovist_protocol::PlaybackId::generate();
    const auto plan = plan_of(serve(id, window(session, 0, 2'000'000), c.offer));
    EXPECT_FALSE(plan.answer);
    ASSERT_TRUE(ended(id));
    EXPECT_EQ(log.matching({"WARN", "the viewer's offer was not taken; relaying instead", "playback_id=" + id.to_string(), c.err})
                  .size(),
              1u)
        << ::testing::PrintToString(log.lines());
    EXPECT_TRUE(cloud_.object(piece_target(id, 0)));
  }
}

// The real stack on 127.0.0.1: a Binding request gets its success answer only with the answer's
// ufrag and password, its integrity and its fingerprint; once the peer is released, none.
TEST_F(DirectPeerSetup, OnlyChecksWithTheAnswersCredentialsAreAnsweredAndAReleasedPeerAnswersNone) {
  auto opened = open(offer(), platform(std::make_shared<pd::FixedInterfaces>(std::vector<InterfaceAddress>{up("lo", v4({127, 0, 0, 1}, 0))}),
                                       pd::webrtc_stack()));
  ASSERT_TRUE(opened) << opened.error().display();
  const std::string ufrag = attribute(opened->answer, "ice-ufrag"), pwd = attribute(opened->answer, "ice-pwd");
  ASSERT_FALSE(ufrag.empty());
  ASSERT_FALSE(pwd.empty());
  const auto lines = candidate_lines(opened->answer);
  ASSERT_EQ(lines.size(), 1u);
  const auto host = pd::webrtc_stack()->parse_candidate(lines[0]);
  ASSERT_TRUE(host);
  const auto socket = pd::from_stack(host->address);

  const pd::testing::UdpEnd viewer;
  std::uint8_t next_id = 0;
  // Sends a check; gives the success answer's XOR-MAPPED-ADDRESS if one comes for it.
  const auto check = [&](std::string username, std::optional<std::string> key, bool bad_fingerprint = false)
      -> std::optional<net::SocketAddress> {
    codec::TransactionId id{};
    id.fill(++next_id);
    codec::Builder b(codec::kBindingRequest, id);
    b.add_text(codec::attribute::kUsername, username).add_u32(codec::attribute::kPriority, 1853824767);
    b.add_u64(codec::attribute::kIceControlling, 42);
    if (key) b.add_integrity(*key);
    b.add_fingerprint();
    Bytes bytes = b.finish();
    if (bad_fingerprint) bytes.back() ^= 1;
    viewer.send(socket, bytes);
    const auto until = std::chrono::steady_clock::now() + 1500ms;
    while (std::chrono::steady_clock::now() < until) {
      const auto got = viewer.receive(100ms);
      if (!got) continue;
      const auto m = codec::parse(got->first);
      if (m && m->header.transaction_id == id && m->header.type == codec::kBindingSuccess && m->xor_mapped_address)
        return pd::from_stack(*m->xor_mapped_address);
    }
    return std::nullopt;
  };
  const std::string ours = ufrag + ":vwr1";
  EXPECT_FALSE(check(ours, "notthepassword0123456789")) << "a wrong MESSAGE-INTEGRITY";
  EXPECT_FALSE(check(ours, std::nullopt)) << "no MESSAGE-INTEGRITY";
  EXPECT_FALSE(check("other:vwr1", pwd)) << "another ufrag";
  EXPECT_FALSE(check(ours, pwd, true)) << "a bad FINGERPRINT";
  EXPECT_EQ(check(ours, pwd), std::optional(viewer.address()));

  release(opened);
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(check(ours, pwd)) << "the released peer's socket";
}

class CandidateSignalling : public PlaybackTest {
 protected:
  // A task posting what the test sends into its channel.
  void start(cloud::client::Timeouts timeouts = {}) {
    make_handle(true, timeouts);
    auto [tx, rx] = ovist_runtime::mpsc::unbounded_channel<std::string>();
    texts_.emplace(std::move(tx));
    task_.emplace(ovist_runtime::spawn(rt_.executor(), peer::send_candidates(*cloud::cloud_client(*handle_), id_, std::move(rx))));
  }
  std::vector<std::string> bodies() {
    std::vector<std::string> out;
    for (const auto& r : cloud_.requests(kSignalRoute)) out.push_back(r.body);
    return out;
  }
  ovist_protocol::PlaybackId id_ = ovist_protocol::PlaybackId::generate();
  std::optional<ovist_runtime::mpsc::UnboundedSender<std::string>> texts_;
  std::optional<ovist_runtime::JoinHandle<void>> task_;
};

TEST_F(CandidateSignalling, EachTextIsPostedInOrderOneAtATimeAndTheQueueIsPostedAfterTheDriversEnd) {
  start();
  cloud_.fault(std::string(kSignalRoute), StandInFault{.hold = true, .times = 1});
  for (const char* t : {"candidate:1 1 udp 9 203.0.113.1 4 typ srflx raddr 10.0.0.1 rport 5", "second", ""})
    ASSERT_TRUE(texts_->send(t));
  texts_.reset();  // the driver ends with three texts queued
  ASSERT_TRUE(cloud_.wait_requests(kSignalRoute, 1, 10s));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(bodies().size(), 1u) << "the next waits for the answer";
  cloud_.release();
  ASSERT_TRUE(wait(task_->join()));
  EXPECT_EQ(bodies(), (std::vector<std::string>{
                          R"({"candidate":"candidate:1 1 udp 9 203.0.113.1 4 typ srflx raddr 10.0.0.1 rport 5"})",
                          R"({"candidate":"second"})", R"({"candidate":""})"}));
}

TEST_F(CandidateSignalling, AFailedOrTimedOutPostIsWarnedAboutAndTheNextIsStillSent) {
  ovist_runtime::testing::CapturedLog log;
  start(cloud::client::Timeouts{.api = 300ms});
  cloud_.fault(std::string(kSignalRoute), StandInFault{.reply = StandInResponse::api_error(503, "unavailable", "busy"), .times = 1});
  ASSERT_TRUE(texts_->send("first"));
  ASSERT_TRUE(cloud_.wait_requests(kSignalRoute, 1, 10s));
  cloud_.fault(std::string(kSignalRoute), StandInFault{.hold = true, .times = 1});
  ASSERT_TRUE(texts_->send("second"));
  ASSERT_TRUE(texts_->send("third"));
  texts_.reset();
  ASSERT_TRUE(wait(task_->join()));
  cloud_.release();
  EXPECT_EQ(bodies(), (std::vector<std::string>{R"({"candidate":"first"})", R"({"candidate":"second"})",
                                                R"({"candidate":"third"})"}));
  const auto warned = log.matching({"WARN ovist_recorder::cloud::playback::direct::peer: sending a playback candidate failed",
                                    "playback_id=" + id_.to_string()});
  ASSERT_EQ(warned.size(), 2u) << ::testing::PrintToString(log.lines());
  EXPECT_NE(warned[0].find("Halvane Cloud answered 503 Service Unavailable: busy"), std::string::npos) << warned[0];
  EXPECT_NE(warned[1].find("Halvane Cloud is unreachable"), std::string::npos) << warned[1];
}

}  // namespace
}  // namespace ovist_recorder::testing
