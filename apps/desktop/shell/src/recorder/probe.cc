// The readiness probe: a hand-written HTTP/1.1 request, a reply of at most 4096 bytes, sent only
// once the kernel's socket tables show that the connection reached a socket of this user.
#include "recorder/probe.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <fmt/format.h>

#include "recorder/connection.h"
#include "runtime/socket_owner.h"

namespace ovist_desktop::recorder {

bool healthy_reply(std::string_view reply) {
  return reply.size() >= 12 && reply.substr(0, 12) == "HTTP/1.1 200" && reply.find("ovist-recorder") != std::string_view::npos;
}

namespace {

// Whether the far end of the connected `fd` is a socket of this user: the server's end of this
// very connection, judged by whoever accepted it or, before it is accepted, by the listeners that
// may have taken it, so a listener that changes after the connect cannot pass for ours.
bool reaches_own_listener(int fd, std::uint16_t port) {
  sockaddr_in local{};
  socklen_t size = sizeof local;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0 || local.sin_family != AF_INET) return false;
  ovist_runtime::sockets::Ipv4Endpoint from{.port = ntohs(local.sin_port)};
  const std::uint32_t address = ntohl(local.sin_addr.s_addr);
  from.address = {static_cast<std::uint8_t>(address >> 24), static_cast<std::uint8_t>(address >> 16),
                  static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)};
  return ovist_runtime::sockets::peer_owner(from, {.port = port}) == getuid();
}

}  // namespace

bool health_check(std::uint16_t port, std::chrono::milliseconds timeout) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool connected = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  if (!connected && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, static_cast<int>(timeout.count())) == 1) {
      int err = 0;
      socklen_t len = sizeof err;
      connected = getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
    }
  }
  if (!connected || !reaches_own_listener(fd, port)) {
    close(fd);
    return false;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  timeval tv{static_cast<time_t>(timeout.count() / 1000), static_cast<suseconds_t>((timeout.count() % 1000) * 1000)};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  const std::string request = fmt::format("GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nConnection: close\r\n\r\n", port);
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    close(fd);
    return false;
  }
  std::string reply;
  char buf[4096];
  while (reply.size() < 4096) {
    const ssize_t n = recv(fd, buf, 4096 - reply.size(), 0);
    if (n <= 0) break;
    reply.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  return healthy_reply(reply);
}

std::optional<std::string> not_own_listener(std::uint16_t port, std::string_view whose) {
  const auto owner = ovist_runtime::sockets::listener_owner({.port = port});
  if (owner == getuid()) return std::nullopt;
  if (owner) return fmt::format("127.0.0.1:{} is held by a program of another user (uid {}), not by {}", port, *owner, whose);
  return fmt::format("{} isn't listening on 127.0.0.1:{}", whose, port);
}

ProbeResult probe(const std::filesystem::path& data_dir) {
  const auto file = read_daemon_file(data_dir);
  if (!file) return {};
  return ProbeResult{health_check(file->port), file->port};
}

}  // namespace ovist_desktop::recorder
