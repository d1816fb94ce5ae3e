// The readers of what the viewer sends (SDP offers, STUN messages, DCEP opens, candidate texts)
// over a mutated corpus: they must refuse or read, never crash or read out of bounds.
#include <gtest/gtest.h>

#include "dcep.h"
#include "ice/agent.h"
#include "support/mutations.h"
#include "webrtc/candidate.h"
#include "webrtc/sdp.h"
#include "webrtc/stun.h"

namespace ovist_webrtc {
namespace {

using testing::Bytes;
using testing::bytes_of;
using testing::for_each_mutation;

constexpr std::size_t kMutations = 20000;

// A view of the bytes without a copy, valid only as long as they are. There is no terminating
// zero, so a reader that relies on one runs out of bounds.
std::string_view text_of(const Bytes& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

TEST(ReadersFuzz, SdpOffers) {
  std::string sha512_fingerprint = "AB";
  // A SHA-512 digest has 64 bytes: the initial AB plus 63 repeats make 64 pairs.
  for (int i = 1; i < 64; ++i) sha512_fingerprint += ":AB";
  // The two seeds differ in data-channel form, line endings, hash and the level of the ICE
  // attributes, so mutations start from both ways through the parser.
  const std::vector<Bytes> seeds{
      bytes_of("v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0\r\n"
               "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\na=mid:0\r\n"
               "a=ice-ufrag:Fr4b\r\na=ice-pwd:0123456789abcdefghij+/ZZ\r\n"
               "a=fingerprint:sha-256 8B:E3:2B:11:5E:7F:CE:0B:4D:0F:8A:95:31:30:9E:4F:03:41:6C:7D:D1:E3:48:2B:5B:65:"
               "2F:50:67:C0:36:38\r\na=setup:actpass\r\na=sctp-port:5000\r\na=max-message-size:262144\r\n"
               "a=candidate:1 1 udp 2130706431 192.0.2.7 50000 typ host\r\n"),
      bytes_of("v=0\no=- 3 3 IN IP4 0.0.0.0\ns=-\nt=0 0\na=ice-ufrag:abcd\na=ice-pwd:ABCDEFGHIJKLMNOPQRSTUV\n"
               "a=fingerprint:sha-512 " + sha512_fingerprint + "\na=setup:active\nm=audio 9 RTP/AVP 0\na=mid:a\n"
               "m=application 9 DTLS/SCTP 5001\na=sctpmap:5001 webrtc-datachannel 65535\n"),
  };
  // The seeds have to be readable as they are. Otherwise their mutations would mostly stop at the
  // first refusal and never reach the deeper code.
  for (const auto& s : seeds) ASSERT_TRUE(parse_offer(text_of(s))) << text_of(s);
  for_each_mutation(seeds, kMutations, [](const Bytes& b) { (void)parse_offer(text_of(b)); });
}

TEST(ReadersFuzz, StunMessagesAndTheAgentThatTakesThem) {
  stun::TransactionId id{};
  id.fill(3);
  // Both seeds are signed with the passwords the agent below is given, so a message that keeps its
  // signature gets past the integrity check. The second carries an address and an error code at
  // once to put both decoders to work.
  const std::vector<Bytes> seeds{
      stun::Builder(stun::kBindingRequest, id)
          .add_text(stun::attribute::kUsername, "LOCL:VIEW")
          .add_u32(stun::attribute::kPriority, 1853824767)
          .add_u64(stun::attribute::kIceControlling, 9)
          .add_flag(stun::attribute::kUseCandidate)
          .add_integrity("localpassword0123456789")
          .add_fingerprint()
          .finish(),
      stun::Builder(stun::kBindingSuccess, id)
          .add_xor_address(SocketAddress::v6({0x20, 1, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 3478))
          .add_error_code(487, "Role Conflict")
          .add_integrity("viewerpassword012345678")
          .add_fingerprint()
          .finish(),
  };
  const auto local = SocketAddress::v4({10, 0, 0, 1}, 5000);
  // One agent takes all the mutated messages, so they also meet whatever state the earlier ones
  // left behind. Its clock stands still.
  ice::Agent agent("LOCL", "localpassword0123456789", 1, ice::Instant{});
  agent.set_remote_credentials("VIEW", "viewerpassword012345678");
  agent.add_local(*host_candidate(local, "udp"));
  std::size_t n = 0;
  for_each_mutation(seeds, kMutations, [&](const Bytes& b) {
    if (const auto m = stun::parse(b)) {
      (void)stun::fingerprint_matches(*m);
      (void)stun::integrity_matches(*m, "localpassword0123456789");
    }
    // The attribute walk is run on its own, even on messages parse has refused. The size test
    // keeps b.size() - 20 from wrapping around on a datagram shorter than the header.
    if (stun::read_header(b) && b.size() >= 20) {
      stun::AttributeReader walk(b, static_cast<std::uint16_t>(b.size() - 20));
      stun::Attribute a;
      // The walk stops at the end as well as at an overrun. Each value goes to both address
      // decoders whatever its type, so they see lengths they were not made for.
      while (walk.next(a) == stun::AttributeReader::Step::attribute) {
        (void)stun::decode_mapped_address(a.value);
        (void)stun::decode_xor_mapped_address(a.value, id);
      }
    }
    const auto from = SocketAddress::v4({10, 0, 1, static_cast<std::uint8_t>(n++ % 200)}, 6000);
    (void)agent.handle_stun(ice::Instant{}, from, local, b);
    // The answers are thrown away, but they have to be taken out or they would pile up over the
    // whole run.
    while (agent.poll_transmit()) {
    }
  });
}

TEST(ReadersFuzz, DcepOpens) {
  const std::vector<Bytes> seeds{
      {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 'p', 'i', 'e', 'c', 'e', 's'},
      {0x03, 0x81, 0x01, 0x00, 0x00, 0x00, 0x00, 0x05, 0x00, 0x01, 0x00, 0x02, 'x', 'p', 'r'},
  };
  for_each_mutation(seeds, kMutations, [](const Bytes& b) { (void)dcep::parse_open(b); });
  // The mutation run would also pass with a reader that refuses everything. Reading the untouched
  // seeds shows that it does not.
  const auto open = dcep::parse_open(seeds[0]);
  ASSERT_TRUE(open);
  EXPECT_EQ(open->label, "pieces");
  EXPECT_TRUE(open->ordered);
  const auto partial = dcep::parse_open(seeds[1]);
  ASSERT_TRUE(partial);
  EXPECT_FALSE(partial->ordered);
  EXPECT_EQ(partial->reliability, dcep::Reliability::limited_retransmits);
  EXPECT_EQ(partial->reliability_parameter, 5u);
  EXPECT_EQ(partial->label, "x");
  EXPECT_EQ(partial->protocol, "pr");
}

TEST(ReadersFuzz, CandidateTexts) {
  const std::vector<Bytes> seeds{
      bytes_of("candidate:842163049 1 udp 1677729535 10.0.0.5 51234 typ host generation 0 ufrag Fr4b"),
      bytes_of("candidate:1 1 UDP 1694498815 2001:db8::5 3478 typ srflx raddr fd00::5 rport 50000"),
  };
  // A candidate that is accepted must also be writable, so the text form is produced from whatever
  // mutated values got through.
  for_each_mutation(seeds, kMutations, [](const Bytes& b) {
    if (const auto c = parse_candidate(text_of(b))) (void)candidate_text(*c);
  });
}

}  // namespace
}  // namespace ovist_webrtc
