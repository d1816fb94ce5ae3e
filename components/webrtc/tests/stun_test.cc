// The STUN codec against RFC 5769's sample messages, and what ICE relies on: integrity and
// fingerprint over built messages, and the refusals of the parser.
#include "webrtc/stun.h"

#include <gtest/gtest.h>

#include <vector>

namespace ovist_webrtc::stun {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The three sample messages share this transaction id, and the messages built below reuse it.
const TransactionId kSampleId{0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86, 0xfa, 0x87, 0xdf, 0xae};
constexpr std::string_view kSamplePassword = "VOgYmcXo6WrTqBz/QlBxDz";

// RFC 5769, section 2.1: a request with SOFTWARE, PRIORITY, ICE-CONTROLLED, USERNAME (padded with
// spaces), MESSAGE-INTEGRITY and FINGERPRINT.
const Bytes kSampleRequest{
    0x00, 0x01, 0x00, 0x58, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86, 0xfa, 0x87,
    0xdf, 0xae, 0x80, 0x22, 0x00, 0x10, 0x53, 0x54, 0x55, 0x4e, 0x20, 0x74, 0x65, 0x73, 0x74, 0x20, 0x63, 0x6c,
    0x69, 0x65, 0x6e, 0x74, 0x00, 0x24, 0x00, 0x04, 0x6e, 0x00, 0x01, 0xff, 0x80, 0x29, 0x00, 0x08, 0x93, 0x2f,
    0xf9, 0xb1, 0x51, 0x26, 0x3b, 0x36, 0x00, 0x06, 0x00, 0x09, 0x65, 0x76, 0x74, 0x6a, 0x3a, 0x68, 0x36, 0x76,
    0x59, 0x20, 0x20, 0x20, 0x00, 0x08, 0x00, 0x14, 0x9a, 0xea, 0xa7, 0x0c, 0xbf, 0xd8, 0xcb, 0x56, 0x78, 0x1e,
    0xf2, 0xb5, 0xb2, 0xd3, 0xf2, 0x49, 0xc1, 0xb5, 0x71, 0xa2, 0x80, 0x28, 0x00, 0x04, 0xe5, 0x7a, 0x3b, 0xcf};

// Sections 2.2 and 2.3: success responses mapping to 192.0.2.1:32853 and
// [2001:db8:1234:5678:11:2233:4455:6677]:32853.
const Bytes kSampleIpv4Response{
    0x01, 0x01, 0x00, 0x3c, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86, 0xfa, 0x87,
    0xdf, 0xae, 0x80, 0x22, 0x00, 0x0b, 0x74, 0x65, 0x73, 0x74, 0x20, 0x76, 0x65, 0x63, 0x74, 0x6f, 0x72, 0x20,
    0x00, 0x20, 0x00, 0x08, 0x00, 0x01, 0xa1, 0x47, 0xe1, 0x12, 0xa6, 0x43, 0x00, 0x08, 0x00, 0x14, 0x2b, 0x91,
    0xf5, 0x99, 0xfd, 0x9e, 0x90, 0xc3, 0x8c, 0x74, 0x89, 0xf9, 0x2a, 0xf9, 0xba, 0x53, 0xf0, 0x6b, 0xe7, 0xd7,
    0x80, 0x28, 0x00, 0x04, 0xc0, 0x7d, 0x4c, 0x96};
const Bytes kSampleIpv6Response{
    0x01, 0x01, 0x00, 0x48, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86, 0xfa, 0x87,
    0xdf, 0xae, 0x80, 0x22, 0x00, 0x0b, 0x74, 0x65, 0x73, 0x74, 0x20, 0x76, 0x65, 0x63, 0x74, 0x6f, 0x72, 0x20,
    0x00, 0x20, 0x00, 0x14, 0x00, 0x02, 0xa1, 0x47, 0x01, 0x13, 0xa9, 0xfa, 0xa5, 0xd3, 0xf1, 0x79, 0xbc, 0x25,
    0xf4, 0xb5, 0xbe, 0xd2, 0xb9, 0xd9, 0x00, 0x08, 0x00, 0x14, 0xa3, 0x82, 0x95, 0x4e, 0x4b, 0xe6, 0x7b, 0xf1,
    0x17, 0x84, 0xc9, 0x7c, 0x82, 0x92, 0xc2, 0x75, 0xbf, 0xe3, 0xed, 0x41, 0x80, 0x28, 0x00, 0x04, 0xc8, 0xfb,
    0x0b, 0x4c};

TEST(StunCodec, ReadsTheSampleRequestOfRfc5769) {
  const auto m = parse(kSampleRequest);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->header.type, kBindingRequest);
  EXPECT_EQ(m->header.transaction_id, kSampleId);
  // The three padding spaces are not part of the name; the attribute's length leaves them out.
  EXPECT_EQ(m->username, "evtj:h6vY");
  EXPECT_EQ(m->priority, 0x6e0001ffu);
  EXPECT_EQ(m->ice_controlled, 0x932ff9b151263b36u);
  EXPECT_FALSE(m->ice_controlling);
  EXPECT_TRUE(fingerprint_matches(*m));
  // The integrity covers the padding as it was received. A check that put zeros in place of the
  // spaces would fail on this message.
  EXPECT_TRUE(integrity_matches(*m, kSamplePassword));
  // Only the case of the last letter differs, so the whole password has to enter the key.
  EXPECT_FALSE(integrity_matches(*m, "VOkJxbRl1RmTxUk/WvJxBT"));
}

TEST(StunCodec, ReadsTheSampleResponsesOfRfc5769) {
  const auto v4 = parse(kSampleIpv4Response);
  ASSERT_TRUE(v4);
  // Both levels are asserted before the double dereference: the message was read, and it has an
  // address.
  ASSERT_TRUE(v4->xor_mapped_address);
  EXPECT_EQ(to_string(*v4->xor_mapped_address), "192.0.2.1:32853");
  EXPECT_TRUE(fingerprint_matches(*v4));
  EXPECT_TRUE(integrity_matches(*v4, kSamplePassword));

  const auto v6 = parse(kSampleIpv6Response);
  ASSERT_TRUE(v6);
  ASSERT_TRUE(v6->xor_mapped_address);
  // An IPv6 address is XORed with the cookie followed by the transaction id, so this also shows
  // that the id is handed to the decoder.
  EXPECT_EQ(to_string(*v6->xor_mapped_address), "[2001:db8:1234:5678:11:2233:4455:6677]:32853");
  EXPECT_TRUE(fingerprint_matches(*v6));
  EXPECT_TRUE(integrity_matches(*v6, kSamplePassword));
}

TEST(StunCodec, ATamperedByteBreaksTheFingerprintAndTheIntegrity) {
  Bytes changed = kSampleRequest;
  // The changed byte lies in a text value, so the structure stays intact and parse still succeeds.
  // Parsing does not verify anything; callers have to ask for both checks themselves.
  changed[30] ^= 0x01;  // inside SOFTWARE
  const auto m = parse(changed);
  ASSERT_TRUE(m);
  EXPECT_FALSE(fingerprint_matches(*m));
  EXPECT_FALSE(integrity_matches(*m, kSamplePassword));
}

TEST(StunCodec, BuiltMessagesCarryIntegrityAndFingerprintThatCheck) {
  const auto peer = SocketAddress::v6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9}, 40000);
  // The order of the calls is the order in the message: integrity covers the address, and the
  // fingerprint covers both.
  const Bytes bytes = Builder(kBindingSuccess, kSampleId).add_xor_address(peer).add_integrity("secret").add_fingerprint().finish();
  const auto m = parse(bytes);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->xor_mapped_address, peer);
  EXPECT_TRUE(integrity_matches(*m, "secret"));
  EXPECT_FALSE(integrity_matches(*m, "other"));
  EXPECT_TRUE(fingerprint_matches(*m));

  const Bytes conflict = Builder(kBindingError, kSampleId).add_error_code(487, "Role Conflict").add_fingerprint().finish();
  const auto e = parse(conflict);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->error_code, 487);
  // Without a MESSAGE-INTEGRITY attribute there is no position for it, which lets a caller tell an
  // unsigned message from a wrongly signed one.
  EXPECT_FALSE(e->integrity_at);
}

TEST(StunCodec, TheParserRefusesMalformedMessages) {
  // The message is taken by value, so the shared samples stay as they are.
  auto with = [](Bytes b, std::size_t at, std::uint8_t v) {
    b[at] = v;
    return b;
  };
  // The length field still says 60, so the datagram is now one byte longer than the 20 + 60 it
  // declares.
  Bytes trailing = kSampleIpv4Response;
  trailing.push_back(0);
  const Bytes bare = Builder(kBindingRequest, kSampleId).finish();
  // The builder does not enforce the order, which makes it possible to build this message. The
  // parser has to refuse it, as FINGERPRINT must come last.
  Bytes after_fingerprint = Builder(kBindingRequest, kSampleId).add_fingerprint().add_flag(attribute::kUseCandidate).finish();
  // Each row is meant to fail for its own reason. For the length 0x57 the last byte is cut off as
  // well, so 20 + 87 matches the 107 bytes and just the multiple-of-4 rule is broken. The length
  // 0x5c claims 92 bytes where 88 follow the header, and 0x60 makes an attribute claim 96.
  const std::vector<std::pair<const char*, Bytes>> cases{
      {"shorter than a header", Bytes(kSampleRequest.begin(), kSampleRequest.begin() + 19)},
      {"a top bit set", with(kSampleRequest, 0, 0x40)},
      {"another cookie", with(kSampleRequest, 4, 0x22)},
      {"a length past the datagram", with(kSampleRequest, 3, 0x5c)},
      {"a length that is not a multiple of 4", with(Bytes(kSampleRequest.begin(), kSampleRequest.end() - 1), 3, 0x57)},
      {"bytes after the message", trailing},
      {"an attribute running past the end", with(kSampleRequest, 23, 0x60)},
      {"a PRIORITY of 3 bytes", with(kSampleRequest, 43, 0x03)},
      {"an attribute after FINGERPRINT", after_fingerprint},
  };
  for (const auto& [what, bytes] : cases) EXPECT_FALSE(parse(bytes)) << what;
  // The counterpart to the refusals: 20 bytes with a length of 0 and no attributes are accepted.
  EXPECT_TRUE(parse(bare)) << "a header alone is a message";
}

TEST(StunCodec, TheAttributeWalkStopsShortOfFourBytesAndFlagsOverruns) {
  // A response whose declared length leaves 2 bytes after its one attribute: they are ignored.
  Bytes b = Builder(kBindingSuccess, kSampleId).add_flag(attribute::kUseCandidate).finish();
  b.insert(b.end(), {0xAA, 0xBB});
  // The declared length is 4 bytes for the flag, which has no value, plus the 2 extra ones.
  b[3] = 6;
  AttributeReader walk(b, 6);
  Attribute a;
  EXPECT_EQ(walk.next(a), AttributeReader::Step::attribute);
  EXPECT_EQ(a.type, attribute::kUseCandidate);
  // Offsets count from the start of the message, so the first attribute is at 20, right after the
  // header.
  EXPECT_EQ(walk.last_offset(), 20u);
  // Two bytes cannot hold an attribute's 4-byte header, so the walk ends here normally and does
  // not report an overrun.
  EXPECT_EQ(walk.next(a), AttributeReader::Step::end);

  // Byte 23 is the low byte of the attribute's length. With 4 + 3 = 7 bytes needed and 6 declared,
  // the walk must stop before it hands out a value.
  b[23] = 3;  // the flag now claims 3 value bytes where 2 are left
  AttributeReader overrun(b, 6);
  EXPECT_EQ(overrun.next(a), AttributeReader::Step::overrun);
}

}  // namespace
}  // namespace ovist_webrtc::stun
