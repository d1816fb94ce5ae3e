// The connection's own rules, without a viewer: datagram kinds, DTLS only from checked
// addresses, one offer, the answer's role and credentials, and what a closed connection does.
#include "webrtc/connection.h"

#include <gtest/gtest.h>

#include "webrtc/stun.h"

namespace ovist_webrtc {
namespace {

using namespace std::chrono_literals;

// The time handed to the connection is made up and stands still, so no test here sleeps or depends
// on the real clock.
const Instant t0 = Instant{} + 1000s;
const auto kLocal = SocketAddress::v4({10, 0, 0, 1}, 5000);
const auto kViewer = SocketAddress::v4({10, 0, 0, 2}, 6000);

// A full offer in which only the setup role varies. The ufrag VIEW comes back in viewer_check's
// username. The fingerprint is a filler that matches no real certificate, which is enough because
// no handshake is completed here.
std::string offer_text(std::string_view setup) {
  return std::string("v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0\r\n"
                     "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\na=mid:0\r\n"
                     "a=ice-ufrag:VIEW\r\na=ice-pwd:viewerpassword012345678\r\n"
                     "a=fingerprint:sha-256 "
                     "AB:AB:AB:AB:AB:AB:AB:AB:AB:AB:AB:AB:AB:AB:AB:AB:AB:AB:AB:AB:AB:AB:AB:AB:AB:AB:AB:AB:AB:AB:AB:AB\r\n"
                     "a=setup:") +
         std::string(setup) + "\r\na=sctp-port:5000\r\n";
}

// Leaves a connection that has kLocal as its candidate and has taken the offer. The candidate goes
// in first, so the answer lists it. `answer` is filled only if the offer was accepted.
std::unique_ptr<Connection> connected_to_offer(std::string_view setup, SdpAnswer* answer = nullptr) {
  auto c = Connection::create(Config{}, t0);
  EXPECT_TRUE(c);
  EXPECT_TRUE((*c)->add_local_candidate(*host_candidate(kLocal, "udp")));
  const auto a = (*c)->accept_offer(*parse_offer(offer_text(setup)));
  EXPECT_TRUE(a) << a.error().message;
  if (answer && a) *answer = *a;
  return std::move(*c);
}

// The connectivity check a viewer would send to this side. The username puts the receiver's ufrag
// first, and the HMAC is keyed with the receiver's password, so both must come from the answer.
// Integrity is added before the fingerprint, because the fingerprint covers it and must be last.
std::vector<std::uint8_t> viewer_check(std::string_view local_ufrag, std::string_view local_pwd) {
  stun::TransactionId id{};
  id.fill(9);
  return stun::Builder(stun::kBindingRequest, id)
      .add_text(stun::attribute::kUsername, std::string(local_ufrag) + ":VIEW")
      .add_u32(stun::attribute::kPriority, 1853824767)
      .add_u64(stun::attribute::kIceControlling, 7)
      .add_integrity(local_pwd)
      .add_fingerprint()
      .finish();
}

TEST(Connection, ClassifiesDatagramsByTheirFirstByte) {
  // Values from both ends of the ranges: 0x00 and 0x03 are STUN, 0x14 and 0x3F are DTLS. 0x04 and
  // 0x40 lie just outside, and an empty datagram has no first byte to go by.
  const std::vector<std::pair<std::vector<std::uint8_t>, std::optional<DatagramKind>>> cases{
      {{0x00, 0x01}, DatagramKind::stun}, {{0x03}, DatagramKind::stun},  {{0x14}, DatagramKind::dtls},
      {{0x3F}, DatagramKind::dtls},       {{0x04}, std::nullopt},         {{0x40}, std::nullopt},
      {{0x80, 0x60}, std::nullopt},       {{}, std::nullopt},
  };
  for (const auto& [bytes, kind] : cases) {
    const auto k = classify(bytes);
    // The error is dropped so that both sides are plain optionals. An empty case prints -1, as it
    // has no bytes[0] to show.
    EXPECT_EQ(k ? std::optional(*k) : std::nullopt, kind) << (bytes.empty() ? -1 : bytes[0]);
    if (!k) {
      EXPECT_EQ(k.error().kind, ErrorKind::unknown_datagram);
    }
  }
}

TEST(Connection, TheAnswerTakesTheOtherDtlsRoleAndFreshCredentials) {
  SdpAnswer to_actpass, to_active, to_passive;
  connected_to_offer("actpass", &to_actpass);
  connected_to_offer("active", &to_active);
  connected_to_offer("passive", &to_passive);
  // An offer of actpass leaves the choice to the answer, which takes active. The other two offers
  // have chosen already, so the answer must be the opposite.
  EXPECT_EQ(to_actpass.setup, SetupRole::active);
  EXPECT_EQ(to_active.setup, SetupRole::passive);
  EXPECT_EQ(to_passive.setup, SetupRole::active);
  EXPECT_EQ(to_actpass.ice_ufrag.size(), 8u);
  EXPECT_EQ(to_actpass.ice_pwd.size(), 24u);
  // The answers come from separate connections, so equal values would mean that credentials are
  // shared between them. The certificate is shared, as the fingerprints below show.
  EXPECT_NE(to_actpass.ice_ufrag, to_active.ice_ufrag);
  EXPECT_NE(to_actpass.ice_pwd, to_active.ice_pwd);
  // One certificate for the run.
  EXPECT_EQ(to_actpass.fingerprint.algorithm, HashAlgorithm::sha256);
  EXPECT_EQ(to_actpass.fingerprint.digest.size(), 32u);
  EXPECT_EQ(to_actpass.fingerprint, to_active.fingerprint);
  ASSERT_EQ(to_actpass.candidates.size(), 1u);
  EXPECT_EQ(to_actpass.candidates[0].address, kLocal);
  EXPECT_EQ(to_actpass.mid, "0");
  EXPECT_TRUE(to_actpass.bundled);
}

TEST(Connection, TakesOneOfferAndEachCandidateOnce) {
  auto c = connected_to_offer("actpass");
  const auto again = c->accept_offer(*parse_offer(offer_text("actpass")));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "the connection has taken an offer already");
  // connected_to_offer has added this candidate already.
  EXPECT_FALSE(c->add_local_candidate(*host_candidate(kLocal, "udp")));
  const auto srflx = *server_reflexive_candidate(SocketAddress::v4({203, 0, 113, 9}, 7000), kLocal, "udp");
  const auto added = c->add_local_candidate(srflx);
  ASSERT_TRUE(added);
  // The second candidate gets foundation 2, and its priority is 256 below the 1694498815 of a
  // first server-reflexive one: the local preference, which counts in steps of 256, has dropped by
  // one.
  EXPECT_EQ(candidate_text(*added), "candidate:2 1 udp 1694498559 203.0.113.9 7000 typ srflx raddr 10.0.0.1 rport 5000");
  EXPECT_FALSE(c->add_local_candidate(srflx));
}

TEST(Connection, DtlsIsTakenOnlyFromAnAddressThatPassedACheck) {
  SdpAnswer answer;
  auto c = connected_to_offer("active", &answer);  // this side is the DTLS server
  // The same bytes go in three times, so a different result can only come from the address and the
  // check that passed in between.
  const std::vector<std::uint8_t> hello{22, 0xfe, 0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0};
  auto r = c->handle_receive(Received{t0, kViewer, kLocal, DatagramKind::dtls, hello});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "DTLS from an address that passed no connectivity check");
  ASSERT_TRUE(c->handle_receive(
      Received{t0, kViewer, kLocal, DatagramKind::stun, viewer_check(answer.ice_ufrag, answer.ice_pwd)}));
  r = c->handle_receive(Received{t0, kViewer, kLocal, DatagramKind::dtls, hello});
  // These few bytes need not satisfy the DTLS layer, so any result will do except the refusal for
  // an unchecked address.
  EXPECT_TRUE(r || r.error().message != "DTLS from an address that passed no connectivity check");
  // Another address still is not.
  r = c->handle_receive(Received{t0, SocketAddress::v4({10, 0, 0, 3}, 6000), kLocal, DatagramKind::dtls, hello});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "DTLS from an address that passed no connectivity check");
}

TEST(Connection, AClosedConnectionTakesNothingAndAsksForNoTimer) {
  SdpAnswer answer;
  auto c = connected_to_offer("actpass", &answer);
  EXPECT_TRUE(c->is_alive());
  c->close();
  EXPECT_FALSE(c->is_alive());
  // The check carries the right credentials, so being closed is the only reason left to refuse it.
  const auto r = c->handle_receive(
      Received{t0, kViewer, kLocal, DatagramKind::stun, viewer_check(answer.ice_ufrag, answer.ice_pwd)});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "the connection is closed");
  // An address that was not added before, so this cannot be the refusal of a duplicate.
  EXPECT_FALSE(c->add_local_candidate(*host_candidate(SocketAddress::v4({10, 0, 0, 9}, 1), "udp")));
  EXPECT_FALSE(c->channel(1));
  // Events may still come out after closing, so the loop reads on until the deadline. A datagram
  // to send fails the test.
  for (;;) {
    const auto out = c->poll_output();
    ASSERT_TRUE(out);
    if (const auto* d = std::get_if<Instant>(&*out)) {
      // With the clock still at t0, a deadline an hour or more away means that no timer is wanted.
      EXPECT_GE(*d, t0 + 1h);
      break;
    }
    ASSERT_FALSE(std::holds_alternative<Transmit>(*out)) << "nothing was sent to close";
  }
}

TEST(Connection, NamesIceStatesAsTheLogShowsThem) {
  // The one enumerator whose name differs from its text, `new` being a keyword in C++.
  EXPECT_EQ(ice_state_name(IceState::fresh), "new");
  EXPECT_EQ(ice_state_name(IceState::checking), "checking");
  EXPECT_EQ(ice_state_name(IceState::connected), "connected");
  EXPECT_EQ(ice_state_name(IceState::disconnected), "disconnected");
  EXPECT_EQ(ice_state_name(IceState::failed), "failed");
  EXPECT_EQ(ice_state_name(IceState::closed), "closed");
}

}  // namespace
}  // namespace ovist_webrtc
