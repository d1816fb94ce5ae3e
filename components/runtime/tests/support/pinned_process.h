// A process a test watches for its end, held by a pidfd taken while it is provably the one (a
// child of this process the test just started, or one whose parent and mark were checked). A bare
// pid proves nothing once its process is reaped: the kernel may give it to any program of the
// machine, and on a busy one pids wrap within minutes. The pidfd goes on naming the first process,
// so "is it gone" and "is it still there" are asked of it, whoever holds the pid by then.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
// glibc 2.36 declares these without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <optional>
#include <utility>

#include "pinned_signal.h"

namespace ovist_runtime::testing {

class PinnedProcess {
 public:
  // Pins `pid` when `is_it(pid)` holds while the process still runs; none when there is no such
  // process, it isn't the one, or it had already ended (then nothing proves the pid was its own).
  static std::optional<PinnedProcess> pin(pid_t pid, const std::function<bool(pid_t)>& is_it) {
    if (pid <= 0) return std::nullopt;
    PinnedProcess pinned(::pidfd_open(pid, 0), pid);
    if (pinned.fd_ < 0) return std::nullopt;
    // Still running after the check: the pid was this process's all along, so the check was of it.
    if (!is_it(pid) || pinned.ended()) return std::nullopt;
    return pinned;
  }

  // A child of `parent` (this process unless said), which another part of the process may reap.
  static std::optional<PinnedProcess> child(pid_t pid, pid_t parent = ::getpid()) {
    return pin(pid, [parent](pid_t p) { return parent_of(p) == parent; });
  }

  // A child this process forked and nothing has reaped yet: until it is reaped its pid stays its
  // own, ended or not. None when the pidfd cannot be had.
  static std::optional<PinnedProcess> forked(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    PinnedProcess pinned(::pidfd_open(pid, 0), pid);
    if (pinned.fd_ < 0) return std::nullopt;
    return pinned;
  }

  PinnedProcess(PinnedProcess&& other) noexcept : fd_(std::exchange(other.fd_, -1)), pid_(other.pid_) {}
  PinnedProcess& operator=(PinnedProcess&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(other.fd_, -1);
      pid_ = other.pid_;
    }
    return *this;
  }
  ~PinnedProcess() {
    if (fd_ >= 0) ::close(fd_);
  }

  // The pid it had when pinned, for messages; never to judge it by.
  pid_t pid() const { return pid_; }

  // Whether it has exited: a zombie not yet reaped, or gone.
  bool ended() const { return ends_within(std::chrono::milliseconds(0)); }

  // Whether it exits within `limit` (at once when it already has).
  bool ends_within(std::chrono::milliseconds limit) const {
    pollfd p{fd_, POLLIN, 0};
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      const int n = ::poll(&p, 1, static_cast<int>(std::max<long>(0, left.count())));
      if (n > 0) return true;
      if (n == 0) return false;
      if (errno != EINTR) return false;
    }
  }

  // For a child of this process: it has exited and been reaped, leaving no zombie behind.
  bool reaped() const {
    siginfo_t info{};
    return ::waitid(P_PIDFD, static_cast<id_t>(fd_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno == ECHILD;
  }

  // For a child of this process: waits for its end and reaps it; how it ended (si_code CLD_EXITED
  // with its exit code in si_status, or the signal that ended it), none when it cannot be waited for.
  std::optional<siginfo_t> reap() const {
    for (;;) {
      siginfo_t info{};
      if (::waitid(P_PIDFD, static_cast<id_t>(fd_), &info, WEXITED) == 0) return info;
      if (errno != EINTR) return std::nullopt;
    }
  }

  // Sends `sig` to it, never to whoever holds its pid later; false once it is reaped.
  bool signal(int sig) const { return ::pidfd_send_signal(fd_, sig, nullptr, 0) == 0; }

 private:
  PinnedProcess(int fd, pid_t pid) : fd_(fd), pid_(pid) {}

  int fd_ = -1;
  pid_t pid_ = -1;
};

}  // namespace ovist_runtime::testing
