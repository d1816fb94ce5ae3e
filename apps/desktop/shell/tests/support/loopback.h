// A listening socket on 127.0.0.1 at a port the system picks, for the stand-ins of the tests.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace ovist_desktop::testing {

// The listener's descriptor; `port` gets its port.
inline int loopback_listener(std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(fd, 16);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

// A server on 127.0.0.1 that takes connections and never answers a byte.
class SilentPeer {
 public:
  SilentPeer() : listener_(loopback_listener(port_)) {}
  ~SilentPeer() {
    for (const int fd : held_) ::close(fd);
    ::close(listener_);
  }
  SilentPeer(const SilentPeer&) = delete;
  SilentPeer& operator=(const SilentPeer&) = delete;
  std::uint16_t port() const { return port_; }
  // Whether a connection arrived within `ms`; it is kept open, unanswered.
  bool take(int ms = 20000) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, ms) != 1) return false;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return false;
    held_.push_back(fd);
    return true;
  }

 private:
  std::uint16_t port_ = 0;
  int listener_;
  std::vector<int> held_;
};

}  // namespace ovist_desktop::testing
