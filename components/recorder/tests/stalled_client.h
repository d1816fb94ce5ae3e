// A client that pipelines requests on a loopback connection and never reads their replies. Its
// segment size and receive buffer are small, so that the server's socket is full after a few
// hundred small replies and its write of the next one waits: the connection is stalled cheaply.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace ovist_recorder::testing {

class StalledClient {
 public:
  explicit StalledClient(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    if (fd_ < 0) return;
    const int small = 4096, segment = 536;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ::setsockopt(fd_, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
  }
  StalledClient(StalledClient&& o) noexcept : fd_(std::exchange(o.fd_, -1)), sent_(o.sent_), burst_(std::move(o.burst_)) {}
  StalledClient& operator=(StalledClient&& o) noexcept {
    if (this != &o) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(o.fd_, -1);
      sent_ = o.sent_;
      burst_ = std::move(o.burst_);
    }
    return *this;
  }
  StalledClient(const StalledClient&) = delete;
  StalledClient& operator=(const StalledClient&) = delete;
  ~StalledClient() {
    if (fd_ >= 0) ::close(fd_);
  }

  bool connected() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // This end's port.
  std::uint16_t local_port() const {
    sockaddr_in at{};
    socklen_t size = sizeof at;
    if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &size) != 0) return 0;
    return ntohs(at.sin_port);
  }
  // Bytes of requests the socket has taken so far.
  std::uint64_t sent() const { return sent_; }
  // Bytes of replies waiting unread in the socket.
  int unread() const {
    int n = 0;
    return fd_ >= 0 && ::ioctl(fd_, FIONREAD, &n) == 0 ? n : 0;
  }

  // Sends what the socket takes now of `count` copies of `request` back to back (those it took
  // before included); false when it took nothing.
  bool send_some(std::string_view request, std::size_t count) {
    if (burst_.empty())
      for (int i = 0; i < 128; ++i) burst_ += request;
    const std::uint64_t total = static_cast<std::uint64_t>(count) * request.size();
    bool took = false;
    while (fd_ >= 0 && sent_ < total) {
      const auto at = static_cast<std::size_t>(sent_ % request.size());
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(burst_.size() - at, total - sent_));
      const ssize_t w = ::send(fd_, burst_.data() + at, n, MSG_NOSIGNAL);
      if (w <= 0) break;  // full, or ended by the server
      sent_ += static_cast<std::uint64_t>(w);
      took = true;
    }
    return took;
  }

  // Whether the server ended the connection (reset it or closed its side) within `limit`; nothing
  // of what it sent is read.
  bool ended_within(std::chrono::milliseconds limit) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLRDHUP, 0};
      if (::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0))) > 0 &&
          (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0)
        return true;
      if (left.count() <= 0) return false;
    }
  }

 private:
  int fd_ = -1;
  std::uint64_t sent_ = 0;
  std::string burst_;
};

// The bytes the server's end of the connection from `client_port` to `server_port` holds unsent
// or unacknowledged, from the kernel's table of IPv4 TCP sockets; none when it is not listed.
inline std::optional<std::uint64_t> server_send_queue(std::uint16_t server_port, std::uint16_t client_port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the column names
  const auto port_of = [](const std::string& address) {
    const auto colon = address.find(':');
    return colon == std::string::npos ? 0ul : std::stoul(address.substr(colon + 1), nullptr, 16);
  };
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues;
    if (!(fields >> slot >> local >> remote >> state >> queues)) continue;
    if (port_of(local) != server_port || port_of(remote) != client_port) continue;
    return std::stoull(queues.substr(0, queues.find(':')), nullptr, 16);
  }
  return std::nullopt;
}

// Whether the server's write to `client` waits on the full socket within `limit`: what the server
// holds for it stays the same, and not empty, for `quiet` (a server that is only slow keeps adding
// replies to it, since the client takes none).
inline bool server_write_waits(const StalledClient& client, std::uint16_t server_port, std::chrono::milliseconds quiet,
                               std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  auto seen = server_send_queue(server_port, client.local_port());
  auto since = std::chrono::steady_clock::now();
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto now = std::chrono::steady_clock::now();
    const auto queued = server_send_queue(server_port, client.local_port());
    if (queued != seen) {
      seen = queued;
      since = now;
    } else if (seen && *seen > 0 && now - since >= quiet) {
      return true;
    }
    if (now >= until) return false;
  }
}

// Pipelines `count` copies of `request` on every client at once until no socket has taken a byte
// for `quiet` (the server stopped reading them all), or all is sent; false when `limit` passed
// first.
inline bool pipeline(std::span<StalledClient> clients, std::string_view request, std::size_t count,
                     std::chrono::milliseconds quiet, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  auto last = std::chrono::steady_clock::now();
  for (;;) {
    bool took = false;
    for (auto& c : clients) took = c.send_some(request, count) || took;
    const auto now = std::chrono::steady_clock::now();
    if (took) last = now;
    if (now - last >= quiet) return true;
    if (now >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace ovist_recorder::testing
