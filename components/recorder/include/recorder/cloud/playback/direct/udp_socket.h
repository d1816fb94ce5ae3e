// A direct peer's UDP socket: non-blocking, and watched by no event loop until a read loop waits
// on it for one wait. A loop that watched it all along would wake for every datagram that
// arrives; while pieces flow the read loop takes the viewer's acknowledgements in batches after
// a pause, and sleeps through them meanwhile.
#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/system/error_code.hpp>

#include <expected>
#include <memory>

namespace ovist_recorder::cloud::playback::direct {

class UdpSocket {
 public:
  // A socket bound to `endpoint` (an IPv6 one for IPv6 alone), or the system's error.
  static std::expected<std::shared_ptr<UdpSocket>, boost::system::error_code> bind(
      const boost::asio::ip::udp::endpoint& endpoint);

  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;
  ~UdpSocket();

  int native_handle() const { return fd_; }
  boost::asio::ip::udp::endpoint local_endpoint(boost::system::error_code& ec) const;
  // Sends one datagram. A full send buffer fails it like any other error: the datagram is lost,
  // as it could be on the way.
  void send_to(boost::asio::const_buffer bytes, const boost::asio::ip::udp::endpoint& to, int flags,
               boost::system::error_code& ec) const;

 private:
  explicit UdpSocket(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace ovist_recorder::cloud::playback::direct
