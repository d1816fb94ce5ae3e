/*
 * Wraps a non-blocking UDP descriptor in POSIX calls, using Boost.Asio only for its endpoint,
 * buffer and error types. The shared object that bind returns owns the descriptor and closes it on
 * destruction.
 */
#include "recorder/cloud/playback/direct/udp_socket.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace ovist_recorder::cloud::playback::direct {
namespace {

boost::system::error_code last_error() { return {errno, boost::system::system_category()}; }

}  // namespace

std::expected<std::shared_ptr<UdpSocket>, boost::system::error_code> UdpSocket::bind(
    const boost::asio::ip::udp::endpoint& endpoint) {
  const bool v6 = endpoint.address().is_v6();
  const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP);
  if (fd < 0) return std::unexpected(last_error());
  // Owns the descriptor from here on, so the failure returns below close it; errno is read before
  // that close can change it.
  std::shared_ptr<UdpSocket> socket(new UdpSocket(fd));
  const int on = 1;
  // Has to precede bind. It keeps IPv4 traffic off the IPv6 socket, leaving the same port free for
  // an IPv4 one.
  if (v6 && ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) < 0) return std::unexpected(last_error());
  if (::bind(fd, endpoint.data(), static_cast<socklen_t>(endpoint.size())) < 0) return std::unexpected(last_error());
  return socket;
}

UdpSocket::~UdpSocket() { ::close(fd_); }

boost::asio::ip::udp::endpoint UdpSocket::local_endpoint(boost::system::error_code& ec) const {
  ec.clear();
  boost::asio::ip::udp::endpoint local;
  auto size = static_cast<socklen_t>(local.capacity());
  if (::getsockname(fd_, local.data(), &size) < 0) {
    ec = last_error();
    return {};
  }
  // Shrinks the endpoint from its full capacity to the address length the kernel wrote.
  local.resize(size);
  return local;
}

void UdpSocket::send_to(boost::asio::const_buffer bytes, const boost::asio::ip::udp::endpoint& to, int flags,
                        boost::system::error_code& ec) const {
  ec.clear();
  // A full send buffer shows up as an error in ec instead of blocking.
  if (::sendto(fd_, bytes.data(), bytes.size(), flags | MSG_NOSIGNAL, to.data(), static_cast<socklen_t>(to.size())) < 0)
    ec = last_error();
}

}  // namespace ovist_recorder::cloud::playback::direct
