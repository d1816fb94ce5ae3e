// Waiting, from a test's client socket, for the server to end the connection, idle or while the
// client trickles a request: what the server still sends is read and dropped; every wait has a
// deadline.
#pragma once

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>

namespace ovist_runtime::testing {

// How long until the peer ended the connection (end of stream or reset); none when it stayed
// open for `limit`.
inline std::optional<std::chrono::steady_clock::duration> closed_within(int fd, std::chrono::milliseconds limit) {
  const auto from = std::chrono::steady_clock::now();
  const auto until = from + limit;
  char sink[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() < 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
      if (left.count() == 0) return std::nullopt;
      continue;
    }
    if (::recv(fd, sink, sizeof sink, 0) <= 0) return std::chrono::steady_clock::now() - from;
  }
}

// How long until the peer ended the connection while the client sends `bytes` one at a time, the
// first after `first` and each next one `every` later (then nothing more); none when it stayed
// open for `limit`.
inline std::optional<std::chrono::steady_clock::duration> closed_while_trickling(int fd, std::string_view bytes,
                                                                                std::chrono::milliseconds first,
                                                                                std::chrono::milliseconds every,
                                                                                std::chrono::milliseconds limit) {
  const auto from = std::chrono::steady_clock::now();
  const auto until = from + limit;
  auto next = from + first;
  std::size_t sent = 0;
  char sink[4096];
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return std::nullopt;
    if (now >= next && sent < bytes.size()) {
      if (::send(fd, bytes.data() + sent, 1, MSG_NOSIGNAL) < 0) return now - from;
      ++sent;
      next += every;
    }
    const auto wake = sent < bytes.size() ? std::min(next, until) : until;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(wake - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(std::max<long>(left.count(), 0))) <= 0) continue;
    if (::recv(fd, sink, sizeof sink, 0) <= 0) return std::chrono::steady_clock::now() - from;
  }
}

}  // namespace ovist_runtime::testing
