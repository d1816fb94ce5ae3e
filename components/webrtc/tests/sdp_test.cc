// Reading offers in both data-channel forms and writing answers in the offer's form.
#include "webrtc/sdp.h"

#include <gtest/gtest.h>

#include <string>

namespace ovist_webrtc {
namespace {

// The algorithm and the 32 digest bytes in the form used after a=fingerprint:, shared by the
// offers and the expected answer.
const std::string kPrint =
    "sha-256 8B:E3:2B:11:5E:7F:CE:0B:4D:0F:8A:95:31:30:9E:4F:03:41:6C:7D:D1:E3:48:2B:5B:65:2F:50:67:C0:36:38";

// What Chromium sends, RFC 8841's form, attributes at media level.
std::string modern_offer() {
  return "v=0\r\n"
         "o=- 4611731400430051336 2 IN IP4 127.0.0.1\r\n"
         "s=-\r\n"
         "t=0 0\r\n"
         "a=group:BUNDLE 0\r\n"
         "a=extmap-allow-mixed\r\n"
         "a=msid-semantic: WMS\r\n"
         "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"
         "c=IN IP4 0.0.0.0\r\n"
         "a=ice-ufrag:Fr4b\r\n"
         "a=ice-pwd:0123456789abcdefghij+/ZZ\r\n"
         "a=ice-options:trickle\r\n"
         "a=fingerprint:" + kPrint + "\r\n"
         "a=setup:actpass\r\n"
         "a=mid:0\r\n"
         "a=sctp-port:5000\r\n"
         "a=max-message-size:262144\r\n"
         "a=candidate:1 1 udp 2130706431 192.0.2.7 50000 typ host\r\n"
         "a=candidate:2 1 tcp 1518280447 192.0.2.7 9 typ host tcptype active\r\n"
         "a=candidate:3 1 udp 2130706431 3f1b7a2e-1c1f-4c6e-9a0e-3c3f5b1a2d4e.local 50001 typ host\r\n";
}

// aiortc's older form: session-level ICE and DTLS attributes, `DTLS/SCTP 5000` with sctpmap, an
// audio section before it and no mid.
std::string legacy_offer() {
  // Bare newlines and an upper-case SHA-256 are deliberate variations; substr(8) cuts "sha-256 "
  // off kPrint. The text ends inside the application section, so whatever a test appends becomes a
  // media-level attribute of it.
  return "v=0\n"
         "o=- 3893 3893 IN IP4 0.0.0.0\n"
         "s=-\n"
         "t=0 0\n"
         "a=ice-ufrag:abcd\n"
         "a=ice-pwd:ABCDEFGHIJKLMNOPQRSTUV\n"
         "a=fingerprint:SHA-256 " + kPrint.substr(8) + "\n"
         "a=setup:active\n"
         "m=audio 9 UDP/TLS/RTP/SAVPF 111\n"
         "a=mid:a\n"
         "m=application 9 DTLS/SCTP 5001\n"
         "a=sctpmap:5001 webrtc-datachannel 65535\n";
}

TEST(SdpOffer, ReadsTheNewerForm) {
  const auto o = parse_offer(modern_offer());
  ASSERT_TRUE(o) << o.error().message;
  EXPECT_EQ(o->form, SctpForm::sctp_port);
  EXPECT_EQ(o->mid, "0");
  EXPECT_TRUE(o->bundled);
  EXPECT_EQ(o->ice_ufrag, "Fr4b");
  EXPECT_EQ(o->ice_pwd, "0123456789abcdefghij+/ZZ");
  ASSERT_EQ(o->fingerprints.size(), 1u);
  EXPECT_EQ(o->fingerprints[0].algorithm, HashAlgorithm::sha256);
  // The first and the last byte together show that the digest was read whole and in order.
  EXPECT_EQ(o->fingerprints[0].digest.front(), 0x8B);
  EXPECT_EQ(o->fingerprints[0].digest.back(), 0x38);
  EXPECT_EQ(o->setup, SetupRole::actpass);
  EXPECT_EQ(o->sctp_port, 5000);
  EXPECT_EQ(o->max_message_size, 262144u);
  // The TCP and the .local candidates are left out; the offer stays valid.
  ASSERT_EQ(o->candidates.size(), 1u);
  EXPECT_EQ(to_string(o->candidates[0].address), "192.0.2.7:50000");
  EXPECT_EQ(o->data_index, 0u);
  EXPECT_TRUE(o->others.empty());
}

TEST(SdpOffer, ReadsTheOlderFormWithSessionLevelAttributes) {
  const auto o = parse_offer(legacy_offer());
  ASSERT_TRUE(o) << o.error().message;
  EXPECT_EQ(o->form, SctpForm::sctpmap);
  // The data-channel section has no mid of its own, and the audio section's "a" must not be taken
  // for it.
  EXPECT_FALSE(o->mid);
  EXPECT_FALSE(o->bundled);
  EXPECT_EQ(o->ice_ufrag, "abcd");
  EXPECT_EQ(o->setup, SetupRole::active);
  EXPECT_EQ(o->sctp_port, 5001);
  // This form of the offer has no max-message-size line, so the default applies.
  EXPECT_EQ(o->max_message_size, kDefaultMaxMessageSize);
  EXPECT_EQ(o->data_index, 1u);
  ASSERT_EQ(o->others.size(), 1u);
  // A section that will be rejected keeps its media, protocol, formats and mid, which is what the
  // answer needs to repeat it with port 0.
  EXPECT_EQ(o->others[0], (RejectedSection{"audio", "UDP/TLS/RTP/SAVPF", "111", "a"}));
}

TEST(SdpOffer, MediaLevelAttributesWinOverSessionLevelOnes) {
  std::string text = legacy_offer();
  // The new lines land in the application section, the last one, and compete with the abcd and
  // active given at session level.
  text += "a=ice-ufrag:wxyz\na=setup:passive\n";
  const auto o = parse_offer(text);
  ASSERT_TRUE(o) << o.error().message;
  EXPECT_EQ(o->ice_ufrag, "wxyz");
  EXPECT_EQ(o->setup, SetupRole::passive);
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  // Only the first occurrence is replaced. A text that is not found fails the test, because the
  // case would otherwise run on an unchanged offer and prove nothing.
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(SdpOffer, RefusalsSayWhatIsWrong) {
  const std::string m = modern_offer();
  // Most rows make one change to a valid offer and give the complete message for it. A sha-1
  // fingerprint counts as none at all, hence the same message as for a missing one. The a=ice-lite
  // line goes in ahead of the media line, at session level.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"hello", "line 1 is not a type=value line"},
      {"", "the offer is empty"},
      {"o=- 1 1 IN IP4 0.0.0.0\r\n", "the offer does not begin with v=0"},
      {replaced(m, "a=mid:0\r\n", "amid\r\n"), "line 15 is not a type=value line"},
      {replaced(m, "m=application 9 UDP/DTLS/SCTP webrtc-datachannel", "m=audio 9 UDP/TLS/RTP/SAVPF 111"),
       "the offer has no data-channel section"},
      {m + "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n", "the offer has more than one data-channel section"},
      {replaced(m, "m=application 9 UDP", "m=application 0 UDP"), "the offer's data-channel section is rejected (port 0)"},
      {replaced(m, "m=application 9 UDP/DTLS/SCTP webrtc-datachannel", "m=application 9"),
       "line 8: a media line needs a media, a port, a protocol and a format"},
      {replaced(m, "a=ice-ufrag:Fr4b\r\n", ""), "the offer has no ice-ufrag"},
      {replaced(m, "a=ice-ufrag:Fr4b", "a=ice-ufrag:F-4b"), "the offer's ice-ufrag \"F-4b\" is not valid"},
      {replaced(m, "a=ice-pwd:0123456789abcdefghij+/ZZ\r\n", ""), "the offer has no ice-pwd"},
      {replaced(m, "a=ice-pwd:0123456789abcdefghij+/ZZ", "a=ice-pwd:short"), "the offer's ice-pwd is not valid"},
      {replaced(m, "a=fingerprint:" + kPrint + "\r\n", ""), "the offer has no sha-256, sha-384 or sha-512 fingerprint"},
      {replaced(m, "a=fingerprint:sha-256", "a=fingerprint:sha-1"), "the offer has no sha-256, sha-384 or sha-512 fingerprint"},
      {replaced(m, "8B:E3", "8B-E3"), "the fingerprint \"" + replaced(kPrint, "8B:E3", "8B-E3") + "\" is not valid"},
      {replaced(m, "a=setup:actpass", "a=setup:holdconn"), "the offer's setup \"holdconn\" is not actpass, active or passive"},
      {replaced(m, "a=sctp-port:5000", "a=sctp-port:70000"), "the offer's sctp-port \"70000\" is not valid"},
      {replaced(m, "a=max-message-size:262144", "a=max-message-size:big"), "the offer's max-message-size \"big\" is not valid"},
      {replaced(m, "a=msid-semantic", "a=ice-lite\r\na=msid-semantic"), "the viewer's ICE agent is lite; a full agent is needed"},
      {replaced(legacy_offer(), "webrtc-datachannel 65535", "other 1"), "the offer's sctpmap \"5001 other 1\" is not webrtc-datachannel"},
  };
  for (const auto& [text, expected] : cases) {
    const auto o = parse_offer(text);
    // This must be an ASSERT: error() may only be asked of a result that failed.
    ASSERT_FALSE(o) << expected;
    EXPECT_EQ(o.error().kind, ErrorKind::invalid_sdp);
    EXPECT_EQ(o.error().message, expected);
  }
}

TEST(SdpOffer, AnOfferOver64KiBIsInvalidAndOneAtTheLimitIsRead) {
  std::string text = modern_offer();
  // An unknown attribute the parser has to skip. The line is 11 + 100 + 2 = 113 bytes long.
  const std::string filler = "a=x-filler:" + std::string(100, 'x') + "\r\n";
  while (text.size() + filler.size() <= kMaxOfferBytes) text += filler;
  // At most 112 bytes are left to fill, too few for another filler line, so newlines make up the
  // exact size. The parser must put up with these empty lines at the end.
  text += std::string(kMaxOfferBytes - text.size(), '\n');
  ASSERT_EQ(text.size(), kMaxOfferBytes);
  EXPECT_TRUE(parse_offer(text));
  // One byte more, 65537 in all, and the offer is refused for its size.
  text += "\n";
  const auto o = parse_offer(text);
  ASSERT_FALSE(o);
  EXPECT_EQ(o.error().message, "the offer is 65537 bytes, over the limit of 65536");
}

// Form, mid, bundling, the data section's index and the other sections are carried over from the
// offer, since the answer has to mirror them. The rest is fixed so that the written text can be
// predicted.
SdpAnswer answer_for(const SdpOffer& o) {
  SdpAnswer a;
  a.session_id = 42;
  a.form = o.form;
  a.mid = o.mid;
  a.bundled = o.bundled;
  a.ice_ufrag = "Ab12Cd34";
  a.ice_pwd = "0123456789012345678901234";
  // The offer's own fingerprint is reused to save a second one. A parsed offer has at least one,
  // so index 0 exists.
  a.fingerprint = o.fingerprints[0];
  a.setup = SetupRole::active;
  a.max_message_size = 262144;
  a.candidates.push_back(*host_candidate(SocketAddress::v4({10, 0, 0, 2}, 40000), "udp"));
  a.data_index = o.data_index;
  a.others = o.others;
  return a;
}

TEST(SdpAnswer, TheNewerFormIsAnsweredInIt) {
  const auto o = parse_offer(modern_offer());
  ASSERT_TRUE(o);
  // The whole text is compared, so the order of the lines is fixed too. The SCTP port 5000 is the
  // writer's own, as answer_for sets none.
  EXPECT_EQ(write_answer(answer_for(*o)),
            "v=0\r\n"
            "o=- 42 2 IN IP4 127.0.0.1\r\n"
            "s=-\r\n"
            "t=0 0\r\n"
            "a=group:BUNDLE 0\r\n"
            "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"
            "c=IN IP4 0.0.0.0\r\n"
            "a=mid:0\r\n"
            "a=ice-ufrag:Ab12Cd34\r\n"
            "a=ice-pwd:0123456789012345678901234\r\n"
            "a=ice-options:trickle\r\n"
            "a=fingerprint:" + kPrint + "\r\n"
            "a=setup:active\r\n"
            "a=sctp-port:5000\r\n"
            "a=max-message-size:262144\r\n"
            "a=candidate:1 1 udp 2130706431 10.0.0.2 40000 typ host\r\n");
}

TEST(SdpAnswer, TheOlderFormIsAnsweredInItWithOtherSectionsRejected) {
  const auto o = parse_offer(legacy_offer());
  ASSERT_TRUE(o);
  const std::string text = write_answer(answer_for(*o));
  // The audio section keeps its place before the data channel, with port 0 to reject it, so that
  // sections in the answer line up with those of the offer. The data section names port 5000
  // although the offer had 5001: each side states its own port.
  EXPECT_NE(text.find("m=audio 0 UDP/TLS/RTP/SAVPF 111\r\nc=IN IP4 0.0.0.0\r\na=mid:a\r\nm=application 9 DTLS/SCTP 5000\r\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("a=sctpmap:5000 webrtc-datachannel 1024\r\n"), std::string::npos) << text;
  // The remaining checks are for absence: no attribute of the newer form, no group because the
  // offer was not bundled, and no empty mid line for a section that had no mid.
  EXPECT_EQ(text.find("a=sctp-port"), std::string::npos) << text;
  EXPECT_EQ(text.find("a=group"), std::string::npos) << text;
  EXPECT_EQ(text.find("a=mid:\r\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace ovist_webrtc
