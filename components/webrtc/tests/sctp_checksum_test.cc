// The SCTP checksum: the standard check value, agreement with usrsctp's own table on every
// length and alignment a packet can have, and where a sealed packet carries it.
#include "sctp/checksum.h"

#include <gtest/gtest.h>
#include <usrsctp.h>

#include <cstring>
#include <random>
#include <string_view>
#include <vector>

namespace ovist_webrtc::sctp {
namespace {

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(SctpChecksum, TheCheckValueOfCrc32c) {
  EXPECT_EQ(crc32c(bytes_of("123456789")), 0xe3069283u);
  EXPECT_EQ(crc32c({}), 0u);
}

TEST(SctpChecksum, AgreesWithUsrsctpOnEveryLengthAndAlignment) {
  // The fixed seed gives the same bytes on each run, so a mismatch can be repeated.
  std::mt19937 rng(7);
  std::vector<std::uint8_t> buffer(1300 + 8);
  for (auto& b : buffer) b = static_cast<std::uint8_t>(rng());
  // Offsets 0 to 7 cover each position within an 8-byte word, and the sizes sit on and beside 8,
  // 16 and 64, where code that works on whole words changes over to single bytes.
  for (std::size_t offset = 0; offset < 8; ++offset)
    for (std::size_t size : {0, 1, 7, 8, 9, 15, 16, 17, 63, 64, 65, 1199, 1200, 1300}) {
      std::span<std::uint8_t> part(buffer.data() + offset, size);
      EXPECT_EQ(crc32c(part), usrsctp_crc32c(part.data(), part.size())) << "offset " << offset << ", size " << size;
    }
}

TEST(SctpChecksum, ASealedPacketCarriesItsChecksumInTheCommonHeader) {
  std::vector<std::uint8_t> packet(64);
  // Bytes 8 to 11 become 248, 23, 54 and 85, so the checksum field starts out filled and seal has
  // to disregard what it held.
  for (std::size_t i = 0; i < packet.size(); ++i) packet[i] = static_cast<std::uint8_t>(i * 31);
  auto expected = packet;
  // The checksum is computed with its own field, bytes 8 to 11, set to zero.
  std::memset(expected.data() + 8, 0, 4);
  const std::uint32_t sum = usrsctp_crc32c(expected.data(), expected.size());
  std::memcpy(expected.data() + 8, &sum, 4);
  seal(packet);
  EXPECT_EQ(packet, expected);
  // The common header takes 12 bytes, so 11 is the longest packet without room for one.
  std::vector<std::uint8_t> runt(11, 5);
  seal(runt);
  EXPECT_EQ(runt, std::vector<std::uint8_t>(11, 5)) << "too short for a common header: left alone";
}

}  // namespace
}  // namespace ovist_webrtc::sctp
