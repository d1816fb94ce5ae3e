// Socket addresses of direct playback in the forms its parts need: Asio's UDP endpoints for the
// sockets, the WebRTC stack's own type, and an address's IP text without its port.
#pragma once

#include <boost/asio/ip/udp.hpp>

#include <string>

#include "recorder/net/socket_address.h"
#include "webrtc/address.h"

namespace ovist_recorder::cloud::playback::direct {

boost::asio::ip::udp::endpoint to_endpoint(const net::SocketAddress& address);
net::SocketAddress from_endpoint(const boost::asio::ip::udp::endpoint& endpoint);
ovist_webrtc::SocketAddress to_stack(const net::SocketAddress& address);
net::SocketAddress from_stack(const ovist_webrtc::SocketAddress& address);
// "192.0.2.1", "2001:db8::1": the standard text of the IP address alone.
std::string ip_text(const net::SocketAddress& address);

}  // namespace ovist_recorder::cloud::playback::direct
