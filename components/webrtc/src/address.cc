// Address text forms through inet_ntop and inet_pton.
#include "webrtc/address.h"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <algorithm>

namespace ovist_webrtc {

// Builds socket addresses from raw bytes and converts them to and from text. An IPv4 address takes
// the first four bytes of the 16-byte array that IPv6 fills, so the family decides how the bytes
// are read. parse_ip builds its results through v4 and v6, and to_string adds the port to what
// ip_text gives.
SocketAddress SocketAddress::v4(const std::array<std::uint8_t, 4>& ip, std::uint16_t port) {
  SocketAddress a;
  std::copy(ip.begin(), ip.end(), a.ip.begin());
  a.port = port;
  return a;
}

SocketAddress SocketAddress::v6(const std::array<std::uint8_t, 16>& ip, std::uint16_t port, std::uint32_t flow_info,
                                std::uint32_t scope_id) {
  SocketAddress a;
  a.family = Family::ipv6;
  a.ip = ip;
  a.port = port;
  a.flow_info = flow_info;
  a.scope_id = scope_id;
  return a;
}

bool SocketAddress::is_unspecified() const {
  const auto bytes = ip_bytes();
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

std::string ip_text(const SocketAddress& address) {
  char text[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(address.is_v4() ? AF_INET : AF_INET6, address.ip.data(), text, sizeof text);
  return text;
}

std::string to_string(const SocketAddress& address) {
  if (address.is_v4()) return fmt::format("{}:{}", ip_text(address), address.port);
  // The brackets keep the port apart from the address's own colons, as in [::1]:80.
  return fmt::format("[{}]:{}", ip_text(address), address.port);
}

std::optional<SocketAddress> parse_ip(std::string_view text, std::uint16_t port) {
  // INET6_ADDRSTRLEN counts the terminating zero, so text of that length or more cannot be an
  // address.
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
  // inet_pton reads up to a terminating zero, which a string_view does not promise.
  const std::string z(text);
  std::array<std::uint8_t, 16> bytes{};
  if (::inet_pton(AF_INET, z.c_str(), bytes.data()) == 1)
    return SocketAddress::v4({bytes[0], bytes[1], bytes[2], bytes[3]}, port);
  if (::inet_pton(AF_INET6, z.c_str(), bytes.data()) == 1) return SocketAddress::v6(bytes, port);
  return std::nullopt;
}

}  // namespace ovist_webrtc
