// Address conversions.
#include "recorder/cloud/playback/direct/addresses.h"

namespace ovist_recorder::cloud::playback::direct {

namespace ip = boost::asio::ip;

// Carries socket addresses between three forms: the recorder's own net::SocketAddress variant,
// Boost.Asio's UDP endpoint and the WebRTC stack's address. The recorder's form sits in the
// middle, so a datagram's address crosses one pair of functions on the socket side and the other
// on the stack's side. Each conversion is a plain copy that tests for IPv4 first and takes the
// rest as IPv6.
ip::udp::endpoint to_endpoint(const net::SocketAddress& address) {
  if (const auto* v4 = std::get_if<net::Ipv4SocketAddress>(&address))
    return {ip::address_v4(v4->address), v4->port};
  const auto& v6 = std::get<net::Ipv6SocketAddress>(address);
  return {ip::address_v6(v6.address, v6.scope_id), v6.port};
}

net::SocketAddress from_endpoint(const ip::udp::endpoint& endpoint) {
  const ip::address a = endpoint.address();
  if (a.is_v4()) return net::Ipv4SocketAddress{.address = a.to_v4().to_bytes(), .port = endpoint.port()};
  const ip::address_v6 v6 = a.to_v6();
  // An Asio endpoint offers no flow info here, so that field keeps its default; only the scope
  // survives the trip.
  return net::Ipv6SocketAddress{.address = v6.to_bytes(), .port = endpoint.port(), .scope_id = v6.scope_id()};
}

ovist_webrtc::SocketAddress to_stack(const net::SocketAddress& address) {
  if (const auto* v4 = std::get_if<net::Ipv4SocketAddress>(&address))
    return ovist_webrtc::SocketAddress::v4(v4->address, v4->port);
  const auto& v6 = std::get<net::Ipv6SocketAddress>(address);
  return ovist_webrtc::SocketAddress::v6(v6.address, v6.port, v6.flow_info, v6.scope_id);
}

net::SocketAddress from_stack(const ovist_webrtc::SocketAddress& address) {
  // The stack keeps both families in one byte array, with an IPv4 address in the first four bytes.
  if (address.is_v4())
    return net::Ipv4SocketAddress{.address = {address.ip[0], address.ip[1], address.ip[2], address.ip[3]},
                                  .port = address.port};
  return net::Ipv6SocketAddress{
      .address = address.ip, .port = address.port, .flow_info = address.flow_info, .scope_id = address.scope_id};
}

std::string ip_text(const net::SocketAddress& address) { return ovist_webrtc::ip_text(to_stack(address)); }

}  // namespace ovist_recorder::cloud::playback::direct
