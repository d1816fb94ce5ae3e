// Waiting, from a test's client socket, for the server to end the connection: what the server
// still sends is read and dropped; every wait has a deadline.
#pragma once

#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <optional>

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

}  // namespace ovist_runtime::testing
