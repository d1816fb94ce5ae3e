// CRC32c with the processor's crc32 instruction, or usrsctp's table where it lacks one.
#include "sctp/checksum.h"

#include <usrsctp.h>

#include <cstring>

namespace ovist_webrtc::sctp {
namespace {

// The checksum follows the two 2-byte ports and the 4-byte verification tag.
constexpr std::size_t kChecksumAt = 8;

// Must be called only when has_sse42() is true. The sum starts as all ones and is inverted at the
// end, as CRC32c requires. A packet of 20 bytes takes two 8-byte steps and then four single ones.
__attribute__((target("sse4.2"))) std::uint32_t crc32c_sse42(std::span<const std::uint8_t> bytes) {
  std::uint64_t crc = 0xffffffffu;
  const std::uint8_t* p = bytes.data();
  std::size_t n = bytes.size();
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    crc = __builtin_ia32_crc32di(crc, word);
  }
  auto crc32 = static_cast<std::uint32_t>(crc);
  for (; n > 0; ++p, --n) crc32 = __builtin_ia32_crc32qi(crc32, *p);
  return ~crc32;
}

bool has_sse42() {
  static const bool has = __builtin_cpu_supports("sse4.2");
  return has;
}

}  // namespace

std::uint32_t crc32c(std::span<const std::uint8_t> bytes) {
  if (has_sse42()) return crc32c_sse42(bytes);
  return usrsctp_crc32c(const_cast<std::uint8_t*>(bytes.data()), bytes.size());
}

void seal(std::span<std::uint8_t> packet) {
  if (packet.size() < kChecksumAt + 4) return;
  // The sum is defined over the packet with its checksum field zeroed, so this has to come first.
  std::memset(packet.data() + kChecksumAt, 0, 4);
  const std::uint32_t sum = crc32c(packet);
  std::memcpy(packet.data() + kChecksumAt, &sum, 4);
}

}  // namespace ovist_webrtc::sctp
