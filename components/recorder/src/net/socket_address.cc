// Socket address helpers.
#include "recorder/net/socket_address.h"

#include <arpa/inet.h>
#include <fmt/format.h>

namespace ovist_recorder::net {

// Reads, changes, prints and classifies socket addresses held as a variant of IPv4 and IPv6, using
// visit where both forms share a field and get_if where they differ.
std::uint16_t port_of(const SocketAddress& address) {
  return std::visit([](const auto& a) { return a.port; }, address);
}

void set_port(SocketAddress& address, std::uint16_t port) {
  std::visit([port](auto& a) { a.port = port; }, address);
}

std::string to_string(const SocketAddress& address) {
  if (const auto* v4 = std::get_if<Ipv4SocketAddress>(&address)) {
    const auto& o = v4->address;
    return fmt::format("{}.{}.{}.{}:{}", o[0], o[1], o[2], o[3], v4->port);
  }
  const auto& v6 = std::get<Ipv6SocketAddress>(address);
  char text[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET6, v6.address.data(), text, sizeof text);
  // The brackets keep the address's own colons apart from the port, as in [::1]:80.
  return fmt::format("[{}]:{}", text, v6.port);
}

// Any address starting with 127 counts for IPv4, but only ::1 for IPv6.
bool is_loopback(const SocketAddress& address) {
  if (const auto* v4 = std::get_if<Ipv4SocketAddress>(&address)) return v4->address[0] == 127;
  constexpr std::array<std::uint8_t, 16> kLoopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return std::get<Ipv6SocketAddress>(address).address == kLoopback;
}

}  // namespace ovist_recorder::net
