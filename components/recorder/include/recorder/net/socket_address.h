// Socket addresses in our own types: the API's listen address and addresses learnt from STUN.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <variant>

namespace ovist_recorder::net {

struct Ipv4SocketAddress {
  std::array<std::uint8_t, 4> address{};  // network order
  std::uint16_t port = 0;
  bool operator==(const Ipv4SocketAddress&) const = default;
};

struct Ipv6SocketAddress {
  std::array<std::uint8_t, 16> address{};  // network order
  std::uint16_t port = 0;
  std::uint32_t flow_info = 0;
  std::uint32_t scope_id = 0;
  bool operator==(const Ipv6SocketAddress&) const = default;
};

using SocketAddress = std::variant<Ipv4SocketAddress, Ipv6SocketAddress>;

std::uint16_t port_of(const SocketAddress& address);
void set_port(SocketAddress& address, std::uint16_t port);
// "192.0.2.1:32853", "[2001:db8::1]:443" (the shortest IPv6 text).
std::string to_string(const SocketAddress& address);
// 127.0.0.0/8, or exactly ::1; an IPv4 address mapped into IPv6 does not count.
bool is_loopback(const SocketAddress& address);

}  // namespace ovist_recorder::net
