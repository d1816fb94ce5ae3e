/*
 * Holds a stop request both as an atomic flag, which is cheap to test, and as an eventfd, which a
 * thread can wait on in poll. The flag is set before the fd is written, so a thread woken by the
 * fd finds it set. Nothing here reads the fd, so it stays readable and the request is permanent.
 */
#include "input/stop_signal.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace ovist_input {

StopSignal::StopSignal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

StopSignal::~StopSignal() {
  if (fd_ >= 0) ::close(fd_);
}

void StopSignal::request() {
  flag_.store(true, std::memory_order_release);
  const std::uint64_t one = 1;
  if (fd_ >= 0) {
    [[maybe_unused]] auto n = ::write(fd_, &one, sizeof one);
  }
}

bool StopSignal::wait_for(std::chrono::nanoseconds d) const {
  if (requested()) return true;
  const auto deadline = std::chrono::steady_clock::now() + d;
  for (;;) {
    // Rounded up, so that 0.4 ms left polls for 1 ms instead of spinning with a timeout of 0.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return requested();
    pollfd p{fd_, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (requested()) return true;
    if (r < 0 && errno != EINTR) return requested();
  }
}

}  // namespace ovist_input
