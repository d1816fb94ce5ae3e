// XOR-MAPPED-ADDRESS decoding (RFC 5389, section 15.2).
#include "recorder/stun.h"

namespace ovist_recorder::stun {
namespace {

// Recovers an IPv4 or IPv6 address and port by applying XOR again with the values that masked
// them: the magic cookie and, for the last 12 bytes of an IPv6 address, the transaction id. A
// value too short for its family, or of another family, gives nullopt.
constexpr std::array<std::uint8_t, 4> kMagicCookie{0x21, 0x12, 0xA4, 0x42};
constexpr std::uint16_t kPortMask = 0x2112;
constexpr std::uint8_t kFamilyIpv4 = 0x01;
constexpr std::uint8_t kFamilyIpv6 = 0x02;

}  // namespace

std::optional<net::SocketAddress> decode_xor_mapped_address(std::span<const std::uint8_t> value,
                                                            const TransactionId& transaction_id) {
  if (value.size() < 4) return std::nullopt;
  // The mask is the cookie's first two bytes: port bytes 3E 82 give 0x3E82 ^ 0x2112 = 0x1F90, port
  // 8080.
  const auto port = static_cast<std::uint16_t>(((value[2] << 8) | value[3]) ^ kPortMask);
  const std::uint8_t family = value[1];
  if (family == kFamilyIpv4) {
    if (value.size() < 8) return std::nullopt;
    net::Ipv4SocketAddress out{.port = port};
    for (std::size_t i = 0; i < 4; ++i) out.address[i] = value[4 + i] ^ kMagicCookie[i];
    return out;
  }
  if (family == kFamilyIpv6) {
    if (value.size() < 20) return std::nullopt;
    net::Ipv6SocketAddress out{.port = port};
    for (std::size_t i = 0; i < 4; ++i) out.address[i] = value[4 + i] ^ kMagicCookie[i];
    for (std::size_t i = 0; i < 12; ++i) out.address[4 + i] = value[8 + i] ^ transaction_id[i];
    return out;
  }
  return std::nullopt;
}

}  // namespace ovist_recorder::stun
