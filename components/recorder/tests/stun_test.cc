// XOR-MAPPED-ADDRESS decoding, with the sample responses of RFC 5769.
#include "recorder/stun.h"

#include <gtest/gtest.h>

#include <vector>

namespace ovist_recorder {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The transaction id of the RFC 5769 sample messages.
constexpr stun::TransactionId kSampleId{0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86, 0xfa, 0x87, 0xdf, 0xae};
// Byte 1 is the family, bytes 2 and 3 the port, the rest the address, XORed with the STUN magic
// cookie 0x2112A442. The port is 0xa147 ^ 0x2112 = 0x8055, or 32853, and the address begins with
// 0xe1 ^ 0x21 = 192.
const Bytes kSampleV4{0x00, 0x01, 0xa1, 0x47, 0xe1, 0x12, 0xa6, 0x43};
const Bytes kSampleV6{0x00, 0x02, 0xa1, 0x47, 0x01, 0x13, 0xa9, 0xfa, 0xa5, 0xd3,
                      0xf1, 0x79, 0xbc, 0x25, 0xf4, 0xb5, 0xbe, 0xd2, 0xb9, 0xd9};

std::optional<net::SocketAddress> decode(const Bytes& value) {
  return stun::decode_xor_mapped_address(value, kSampleId);
}

std::string shown(const std::optional<net::SocketAddress>& address) {
  return address ? net::to_string(*address) : "none";
}

// Works on its own copy, so the shared samples stay unchanged and calls can be nested. The index
// is not checked: it must be below the value's size.
Bytes with(Bytes value, std::size_t at, std::uint8_t byte) {
  value[at] = byte;
  return value;
}
// Cuts the value short or pads it at the end with 0xAB.
Bytes resized(Bytes value, std::size_t size) {
  value.resize(size, 0xAB);
  return value;
}

TEST(Stun, DecodesTheSampleResponsesOfRfc5769) {
  EXPECT_EQ(decode(kSampleV4), net::SocketAddress(net::Ipv4SocketAddress{{192, 0, 2, 1}, 32853}));
  EXPECT_EQ(decode(kSampleV6),
            net::SocketAddress(net::Ipv6SocketAddress{
                {0x20, 0x01, 0x0d, 0xb8, 0x12, 0x34, 0x56, 0x78, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77},
                32853, 0, 0}));
  EXPECT_EQ(shown(decode(kSampleV4)), "192.0.2.1:32853");
  EXPECT_EQ(shown(decode(kSampleV6)), "[2001:db8:1234:5678:11:2233:4455:6677]:32853");
}

TEST(Stun, LengthsFamiliesAndIgnoredBytes) {
  struct Case {
    const char* what;
    Bytes value;
    std::string expected;
  };
  // The family cases start from the 20-byte sample, long enough for either family, so only the
  // family byte can cause the refusal. The ports are chosen against the cookie's upper half:
  // 0x2112 ^ 0x2112 is 0 and 0xDEED ^ 0x2112 is 0xFFFF. Port 0 still counts as an address.
  const std::vector<Case> cases{
      {"empty", {}, "none"},
      {"three bytes", {0x00, 0x01, 0xa1}, "none"},
      {"IPv4 of 7 bytes", resized(kSampleV4, 7), "none"},
      {"IPv4 of 20 bytes ignores the rest", resized(kSampleV4, 20), "192.0.2.1:32853"},
      {"IPv6 of 8 bytes", resized(kSampleV6, 8), "none"},
      {"IPv6 of 19 bytes", resized(kSampleV6, 19), "none"},
      {"IPv6 of 24 bytes ignores the rest", resized(kSampleV6, 24),
       "[2001:db8:1234:5678:11:2233:4455:6677]:32853"},
      {"family 0x00", with(kSampleV6, 1, 0x00), "none"},
      {"family 0x03", with(kSampleV6, 1, 0x03), "none"},
      {"family 0xFF", with(kSampleV6, 1, 0xFF), "none"},
      {"reserved byte set", with(kSampleV4, 0, 0xFF), "192.0.2.1:32853"},
      {"port 0", with(with(kSampleV4, 2, 0x21), 3, 0x12), "192.0.2.1:0"},
      {"port 65535", with(with(kSampleV4, 2, 0xDE), 3, 0xED), "192.0.2.1:65535"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(decode(c.value)), c.expected) << c.what;
}

TEST(Stun, OnlyIpv6UsesTheTransactionId) {
  const stun::TransactionId zero{};
  EXPECT_EQ(shown(stun::decode_xor_mapped_address(kSampleV4, zero)), "192.0.2.1:32853");
  // The first four bytes depend on the cookie alone, so 2001:db8 still appears; the twelve after
  // them differ from the sample's.
  EXPECT_EQ(shown(stun::decode_xor_mapped_address(kSampleV6, zero)),
            "[2001:db8:a5d3:f179:bc25:f4b5:bed2:b9d9]:32853");
}

}  // namespace
}  // namespace ovist_recorder
