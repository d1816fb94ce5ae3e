// Direct playback through the running program, inside a network namespace of the test's own:
// `ovist-recorder run --simulated` linked to the stand-in cloud serves a recorded window to an
// aiortc viewer (in both SDP forms) and to Debian's Chromium over the data channel "pieces"; the
// answer offers exactly the usable addresses; the sockets gather server-reflexive candidates from
// STUN servers of the test and post them to the cloud; the viewer's candidates, mDNS names
// resolved, reach the stack; a viewer with another certificate is relayed; a stopped playback's
// sockets answer nothing. Where no namespace can be made the cases are skipped (the twins carry
// them).
#include <gtest/gtest.h>

#include <regex>

#include "cloud_support.h"
#include "direct_support.h"
#include "direct_viewer_lines.h"
#include "playback_program.h"
#include "protocol/json.h"
#include "support/viewer_process.h"
#include "webrtc/candidate.h"
#include "webrtc/stun.h"

namespace ovist_recorder::testing {
namespace {

namespace pd = cloud::playback::direct;
namespace ps = ovist_protocol::settings;
namespace codec = ovist_webrtc::stun;
using ovist_webrtc::testing::hex;
using ovist_webrtc::testing::unhex;
using ovist_webrtc::testing::ViewerProcess;
using pd::testing::attribute;
using pd::testing::Bytes;
using pd::testing::candidate_lines;
using pd::testing::offer;
using pd::testing::v4;
using pd::testing::v6;
using namespace std::chrono_literals;

// For Chromium, which gathers on no loopback interface: the veth pair up, with an address each.
constexpr const char* kBrowserNamespace =
    "ip link set lo up; ip link add v0 type veth peer name v1; ip addr add 10.66.0.1/24 dev v0; "
    "ip addr add 10.66.0.2/24 dev v1; ip link set v0 up; ip link set v1 up";

constexpr auto kLine = 60s;  // a guard against hangs: a viewer's next line
constexpr std::string_view kSignal = "POST /v1/playbacks/{playback}/signal";
constexpr std::string_view kPatch = "PATCH /v1/playbacks/{playback}";
constexpr std::string_view kUpload = "POST /v1/playbacks/{playback}/pieces/{seq}/upload";
constexpr std::string_view kFail = "POST /v1/playbacks/{playback}/fail";

std::filesystem::path viewers() { return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "direct_viewers"; }

ViewerProcess::Command aiortc(std::vector<std::string> options) {
  std::vector<std::string> argv{"/usr/bin/python3", (viewers() / "aiortc_viewer.py").string()};
  argv.insert(argv.end(), options.begin(), options.end());
  return {argv};
}

std::vector<ovist_webrtc::Candidate> candidates_of(const std::string& sdp) {
  std::vector<ovist_webrtc::Candidate> out;
  for (const auto& text : candidate_lines(sdp))
    if (auto c = ovist_webrtc::parse_candidate(text)) out.push_back(*c);
  return out;
}

class DirectPlaybackProgram : public PlaybackProgram {
 protected:
  // The recorder linked to `cloud` with a recorded window of `segments` segments.
  void start(CloudStandIn& cloud, std::size_t segments, std::vector<std::string> env = {}) {
    launch({}, std::move(env));
    gateway_ = link_to(cloud, 1);
    ASSERT_TRUE(gateway_);
    auto recorded = record(2, segments);
    ASSERT_TRUE(recorded);
    window_ = *recorded;
  }

  // `servePlayback` of the window (or of `clip`) over the gateway; its plan.
  std::optional<ps::PlaybackPlan> serve(const ovist_protocol::PlaybackId& id, const std::string& offer,
                                        const std::vector<std::string>& stun_urls = {},
                                        std::optional<ovist_protocol::ClipId> clip = std::nullopt) {
    std::string urls;
    for (const auto& u : stun_urls) urls += fmt::format("{}{}", urls.empty() ? "" : ",", ovist_protocol::json::to_json(u));
    const auto extra = fmt::format(R"(,"offer":{},"stunUrls":[{}])", ovist_protocol::json::to_json(offer), urls);
    std::string command = serve_command(id, window_.session, window_.from, window_.to, extra);
    if (clip)
      command = fmt::format(R"({{"type":"servePlayback","playbackId":"{}","source":{{"type":"clip","clipId":"{}"}}{}}})",
                            id.to_string(), clip->to_string(), extra);
    auto body = over_gateway(*gateway_, ++request_, command);
    const auto* plan = body ? body->get<api::bodies::PlaybackPlan>() : nullptr;
    if (!plan) return std::nullopt;
    return plan->plan;
  }
  bool command(const std::string& text) { return over_gateway(*gateway_, ++request_, text).has_value(); }

  // Reads the viewer's lines up to and including `want`.
  static bool read_until(ViewerProcess& viewer, const std::string& want, std::vector<std::string>* seen = nullptr) {
    for (;;) {
      const auto line = viewer.wait_line(kLine);
      if (!line) return false;
      if (seen) seen->push_back(*line);
      if (*line == want) return true;
    }
  }
  // The viewer's offer.
  static std::string offer_of(ViewerProcess& viewer) {
    const auto line = viewer.wait_line(kLine);
    EXPECT_TRUE(line && line->starts_with("offer ")) << line.value_or("(no line)");
    return line ? unhex(line->substr(6)) : std::string();
  }

  // A playback to `viewer`, end to end: its plan's answer in the offer's form, the channel, each
  // piece's text and bytes, the end, and the cloud's view of it.
  void play(ViewerProcess& viewer, std::string_view form_line, std::optional<ovist_protocol::ClipId> clip = std::nullopt) {
    ASSERT_TRUE(viewer.started());
    const std::string offer = offer_of(viewer);
    const auto id = ovist_protocol::PlaybackId::generate();
    const auto plan = serve(id, offer, {}, clip);
    ASSERT_TRUE(plan);
    ASSERT_TRUE(plan->answer) << "the offer was not taken: " << process_->out();
    EXPECT_NE(plan->answer->find(form_line), std::string::npos) << *plan->answer;
    viewer.write_line("answer " + hex(*plan->answer));

    const auto want = delivery_lines(*plan);
    std::uint64_t total = 0;
    for (const auto& piece : plan->pieces) total += piece.bytes;
    std::vector<std::string> seen;
    ASSERT_TRUE(read_until(viewer, want.back(), &seen)) << ::testing::PrintToString(seen);
    EXPECT_EQ(seen, want);

    const std::string finished = fmt::format(R"({{"sentBytes":{},"finished":true}})", total);
    const auto path = fmt::format("/v1/playbacks/{}", id.to_string());
    ASSERT_TRUE(eventually([&] {
      for (const auto& r : cloud_->requests(kPatch))
        if (r.path == path && r.body == finished) return true;
      return false;
    })) << "no final report";
    ASSERT_TRUE(read_until(viewer, "closed")) << "the PC closes the channel once every byte arrived";
    for (const auto& route : {kUpload, kFail})
      for (const auto& r : cloud_->requests(route)) EXPECT_EQ(r.path.find(id.to_string()), std::string::npos) << r.target;
    viewer.write_line("bye");
  }

  CloudStandIn* cloud_ = nullptr;
  std::shared_ptr<GatewaySession> gateway_;
  Window window_;
  int request_ = 10;
};

TEST_F(DirectPlaybackProgram, AViewerGetsEveryPieceOverTheDataChannelInEitherSdpForm) {
  IN_NETWORK_NAMESPACE(pd::testing::kNamespace);
  CloudStandIn cloud;
  cloud_ = &cloud;
  start(cloud, 9);
  // A clip's pieces are longer than a segment, so most take several binary messages.
  const auto clip = saved_clip(3, 14);
  ASSERT_TRUE(clip);
  {
    SCOPED_TRACE("sctp-port");
    ViewerProcess viewer(aiortc({"--form", "sctp-port"}));
    play(viewer, "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n", clip);
  }
  {
    SCOPED_TRACE("sctpmap");
    ViewerProcess viewer(aiortc({"--form", "sctpmap"}));
    play(viewer, "a=sctpmap:5000 webrtc-datachannel");
  }
  ws_.reset();
  process_->signal(SIGTERM);
  ASSERT_EQ(process_->wait_exit(), std::optional<int>(0)) << process_->err();
}

TEST_F(DirectPlaybackProgram, AViewerThatClosesTheMomentItHasTheEndWasDeliveredTo) {
  IN_NETWORK_NAMESPACE(pd::testing::kNamespace);
  CloudStandIn cloud;
  cloud_ = &cloud;
  start(cloud, 4);
  // Its last acknowledgement and its close reach the PC back to back, often in one read.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ViewerProcess viewer(aiortc({"--close-after-end"}));
    play(viewer, "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n");
  }
}

TEST_F(DirectPlaybackProgram, ChromiumGetsEveryPieceOverTheDataChannel) {
  const auto node_modules = viewers() / "node_modules" / "playwright-core";
  if (!std::filesystem::exists(node_modules))
    GTEST_SKIP() << "no playwright-core: run `npm ci` in apps/desktop/web";
  IN_NETWORK_NAMESPACE(kBrowserNamespace);
  CloudStandIn cloud;
  cloud_ = &cloud;
  start(cloud, 9);
  const auto clip = saved_clip(3, 14);
  ASSERT_TRUE(clip);
  ViewerProcess viewer(ViewerProcess::Command{{"/usr/bin/node", (viewers() / "chromium_viewer.cjs").string()}});
  play(viewer, "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n", clip);
}

// A Binding request from `from` to `to` as the viewer checks a pair; the XOR-MAPPED-ADDRESS of the
// success answer to it, if one comes.
std::optional<net::SocketAddress> check(const pd::testing::UdpEnd& from, const net::SocketAddress& to,
                                        const std::string& username, const std::string& key) {
  static std::atomic<std::uint8_t> next = 0;
  codec::TransactionId id{};
  id.fill(++next);
  codec::Builder b(codec::kBindingRequest, id);
  b.add_text(codec::attribute::kUsername, username).add_u32(codec::attribute::kPriority, 1853824767);
  b.add_u64(codec::attribute::kIceControlling, 42).add_integrity(key).add_fingerprint();
  from.send(to, b.finish());
  const auto until = std::chrono::steady_clock::now() + 2s;
  while (std::chrono::steady_clock::now() < until) {
    const auto got = from.receive(100ms);
    if (!got) continue;
    const auto m = codec::parse(got->first);
    if (m && m->header.transaction_id == id && m->header.type == codec::kBindingSuccess && m->xor_mapped_address)
      return pd::from_stack(*m->xor_mapped_address);
  }
  return std::nullopt;
}

// The USERNAME of the next Binding request that reaches `end`.
std::optional<std::string> checked_by(const pd::testing::UdpEnd& end) {
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < until) {
    const auto got = end.receive(200ms);
    if (!got) continue;
    const auto m = codec::parse(got->first);
    if (m && m->header.type == codec::kBindingRequest && m->username) return std::string(*m->username);
  }
  return std::nullopt;
}

TEST_F(DirectPlaybackProgram, TheAnswerOffersTheUsableAddressesAndCandidatesGoBothWaysThroughTheCloud) {
  IN_NETWORK_NAMESPACE(pd::testing::kNamespace);
  CloudStandIn cloud;
  cloud_ = &cloud;
  // One STUN server a family, each mapping a sender to a documentation address with the sender's
  // port (on IPv4 a malformed reply before the good one, and the good one twice), and one silent.
  using pd::testing::StunResponder;
  StunResponder ipv4(v4({127, 0, 0, 1}, 0), {.mapped = [](const net::SocketAddress& from) {
                                                 return v4({198, 51, 100, 7}, net::port_of(from));
                                               },
                                               .malformed_first = true,
                                               .duplicate = true});
  StunResponder ipv6(v6("::1"), {.mapped = [](const net::SocketAddress& from) { return v6("2001:db8::7", net::port_of(from)); }});
  StunResponder silent(v4({127, 0, 0, 1}, 0), {});
  pd::testing::MdnsResponder mdns({{"decoy-3f2a.local", {10, 77, 0, 1}}});
  ASSERT_TRUE(mdns.ready());
  // Where the viewer's candidates point: sockets of the test that see the PC's checks.
  const pd::testing::UdpEnd plain(v4({10, 77, 0, 1}, 0)), prefixed(v4({10, 77, 0, 1}, 0)), named(v4({10, 77, 0, 1}, 0));
  start(cloud, 2, {"OVIST_LOG=info,ovist_recorder::cloud::playback::direct::candidates=debug"});
  cloud.fault(std::string(kSignal), StandInFault{.hold = true, .times = 1});

  const auto id = ovist_protocol::PlaybackId::generate();
  const std::string stun_port = std::to_string(net::port_of(ipv4.address()));
  const std::string pwd = "viewerpassword0123456789";
  const auto plan = serve(id, offer("vwr1", pwd),
                          {ipv4.url(), ipv6.url(), "STUN:127.0.0.1:" + stun_port, "turn:127.0.0.1:" + stun_port, silent.url()});
  ASSERT_TRUE(plan && plan->answer);
  const std::string ufrag = attribute(*plan->answer, "ice-ufrag"), our_pwd = attribute(*plan->answer, "ice-pwd");

  // Setup: one socket a usable address, IPv4 before IPv6, each in byte order.
  const auto hosts = candidates_of(*plan->answer);
  std::vector<std::string> ips;
  for (const auto& c : hosts) ips.push_back(ovist_webrtc::ip_text(c.address));
  ASSERT_EQ(ips, (std::vector<std::string>{"10.77.0.1", "127.0.0.1", "fd00::77"})) << *plan->answer;
  const auto base = [&](std::size_t i) { return pd::from_stack(hosts[i].address); };

  // Gathering: each socket asks the servers of its family, once each where an answer came.
  ASSERT_TRUE(cloud.wait_requests(kSignal, 1, 30s));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(cloud.requests(kSignal).size(), 1u) << "one POST at a time";
  cloud.release();
  ASSERT_TRUE(cloud.wait_requests(kSignal, 4, 30s));
  using Asked = std::vector<std::pair<std::size_t, net::SocketAddress>>;
  const auto sorted = [](Asked a) {
    std::sort(a.begin(), a.end(), [](const auto& x, const auto& y) { return net::to_string(x.second) < net::to_string(y.second); });
    return a;
  };
  EXPECT_EQ(sorted(ipv4.requests()), sorted(Asked{{20, base(0)}, {20, base(1)}}));
  EXPECT_EQ(ipv6.requests(), (Asked{{20, base(2)}}));
  EXPECT_EQ(sorted(silent.requests()), sorted(Asked{{20, base(0)}, {20, base(0)}, {20, base(0)}, {20, base(1)}, {20, base(1)}, {20, base(1)}}));
  std::vector<std::string> bodies;
  for (const auto& r : cloud.requests(kSignal)) bodies.push_back(r.body);
  ASSERT_EQ(bodies.size(), 4u);
  const std::regex form(R"(^\{"candidate":"candidate:\S+ 1 udp [0-9]+ (.*)$)");
  const std::vector<std::string> tails{fmt::format("198.51.100.7 {} typ srflx raddr 10.77.0.1 rport {}\"}}", net::port_of(base(0)), net::port_of(base(0))),
                                       fmt::format("198.51.100.7 {} typ srflx raddr 127.0.0.1 rport {}\"}}", net::port_of(base(1)), net::port_of(base(1))),
                                       fmt::format("2001:db8::7 {} typ srflx raddr fd00::77 rport {}\"}}", net::port_of(base(2)), net::port_of(base(2)))};
  for (std::size_t i = 0; i < 3; ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(bodies[i], m, form)) << bodies[i];
    EXPECT_EQ(m[1].str(), tails[i]) << bodies[i];
  }
  EXPECT_EQ(bodies[3], R"({"candidate":""})");

  // The viewer's candidates, with "a=" or without, and one by an mDNS name, reach the stack: the
  // PC checks them. A name nobody answers is logged.
  const auto signal = [&](const std::string& candidate) {
    return command(fmt::format(R"({{"type":"playbackSignal","playbackId":"{}","candidate":{}}})", id.to_string(),
                               ovist_protocol::json::to_json(candidate)));
  };
  ASSERT_TRUE(signal(fmt::format("a=candidate:11 1 udp 2130706431 10.77.0.1 {} typ host", net::port_of(prefixed.address()))));
  ASSERT_TRUE(signal(fmt::format("candidate:12 1 udp 2130706431 10.77.0.1 {} typ host", net::port_of(plain.address()))));
  ASSERT_TRUE(signal(fmt::format("candidate:13 1 udp 2130706431 decoy-3f2a.local {} typ host", net::port_of(named.address()))));
  ASSERT_TRUE(signal("candidate:14 1 udp 2130706431 nobody-8c1e.local 9 typ host"));
  for (const auto* end : {&prefixed, &plain, &named}) EXPECT_EQ(checked_by(*end), std::optional("vwr1:" + ufrag));
  EXPECT_GE(mdns.queries("decoy-3f2a.local"), 1u);
  ASSERT_TRUE(process_->wait_for_output("an mDNS candidate did not resolve; skipping it"));
  EXPECT_NE(process_->out().find(R"(an mDNS candidate did not resolve; skipping it host=nobody-8c1e.local)"), std::string::npos)
      << process_->out();

  // The viewer's own checks get their answers until the playback stops; then nothing answers.
  const pd::testing::UdpEnd viewer(v4({10, 77, 0, 1}, 0));
  EXPECT_EQ(check(viewer, base(0), ufrag + ":vwr1", our_pwd), std::optional(viewer.address()));
  ASSERT_TRUE(command(fmt::format(R"({{"type":"stopPlayback","playbackId":"{}"}})", id.to_string())));
  std::this_thread::sleep_for(500ms);
  for (std::size_t i = 0; i < 2; ++i) EXPECT_FALSE(check(viewer, base(i), ufrag + ":vwr1", our_pwd)) << i;
}

TEST_F(DirectPlaybackProgram, AViewerWithAnotherCertificateNeverSeesTheChannelOpenAndIsRelayedFromItsPiece) {
  IN_NETWORK_NAMESPACE(pd::testing::kNamespace);
  CloudStandIn cloud;
  cloud_ = &cloud;
  start(cloud, 3, {"OVIST_LOG=info,ovist_recorder::cloud::playback::direct::peer=debug"});
  ViewerProcess viewer(aiortc({"--tamper-fingerprint"}));
  ASSERT_TRUE(viewer.started());
  const auto id = ovist_protocol::PlaybackId::generate();
  const auto plan = serve(id, offer_of(viewer));
  ASSERT_TRUE(plan && plan->answer);
  viewer.write_line("answer " + hex(*plan->answer));
  // ICE connects; the certificate then ends the connection before any SCTP.
  ASSERT_TRUE(process_->wait_for_output("playback ICE state playback_id=" + id.to_string() + " state=connected"))
      << process_->out();
  std::this_thread::sleep_for(3s);
  ASSERT_TRUE(command(fmt::format(R"({{"type":"relayPlayback","playbackId":"{}","from":1}})", id.to_string())));
  ASSERT_TRUE(cloud.wait_requests("POST /v1/playbacks/{playback}/pieces/{seq}/complete", plan->pieces.size() - 1, 60s));
  for (const auto& piece : plan->pieces) {
    const auto stored = cloud.object(fmt::format("/v1/playbacks/{}/pieces/{}", id.to_string(), piece.seq));
    EXPECT_EQ(stored.has_value(), piece.seq >= 1) << piece.seq;
  }
  std::vector<std::string> lines;
  while (auto line = viewer.wait_line(200ms)) lines.push_back(*line);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "open"), 0) << ::testing::PrintToString(lines);
}

}  // namespace
}  // namespace ovist_recorder::testing
