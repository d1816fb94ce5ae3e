// Socket addresses as the stack sees them: an IP address of either version with a port (and for
// IPv6 the flow information and scope id), compared field by field. The stack never resolves names.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ovist_webrtc {

struct SocketAddress {
  enum class Family : std::uint8_t { ipv4, ipv6 };

  Family family = Family::ipv4;
  std::array<std::uint8_t, 16> ip{};  // network order; IPv4 uses the first 4 bytes, the rest stay 0
  std::uint16_t port = 0;
  std::uint32_t flow_info = 0;  // IPv6 only
  std::uint32_t scope_id = 0;   // IPv6 only

  static SocketAddress v4(const std::array<std::uint8_t, 4>& ip, std::uint16_t port);
  static SocketAddress v6(const std::array<std::uint8_t, 16>& ip, std::uint16_t port, std::uint32_t flow_info = 0,
                          std::uint32_t scope_id = 0);

  bool is_v4() const { return family == Family::ipv4; }
  // The 4 or 16 bytes of the address.
  std::span<const std::uint8_t> ip_bytes() const { return {ip.data(), is_v4() ? 4u : 16u}; }
  // 0.0.0.0 or ::.
  bool is_unspecified() const;
  bool same_ip(const SocketAddress& other) const { return family == other.family && ip == other.ip; }

  bool operator==(const SocketAddress&) const = default;
};

// "192.0.2.1", "2001:db8::1" (the shortest IPv6 form).
std::string ip_text(const SocketAddress& address);
// "192.0.2.1:3478", "[2001:db8::1]:3478".
std::string to_string(const SocketAddress& address);
// An IPv4 or IPv6 literal (no brackets, no scope) with the given port; nothing for anything else.
std::optional<SocketAddress> parse_ip(std::string_view text, std::uint16_t port = 0);

}  // namespace ovist_webrtc
