// Signals a process a test knows only by its pid (one a program of the test started and reaps
// itself, one found by a mark in /proc) while it is provably that process. Once a process ends and
// is reaped, the kernel may give its pid to any program of the machine, and on a busy one pids
// wrap within minutes, so a pid read earlier proves nothing. The process is pinned by a pidfd
// first and judged after: should the pid pass to another process meanwhile, the pidfd still names
// the first, which is gone, and the signal goes nowhere.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>
// glibc 2.36 declares these without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace ovist_runtime::testing {

// The parent of `pid` from /proc; -1 when it is not listed.
inline pid_t parent_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  // The command name, in parentheses, may hold spaces and parentheses of its own.
  const auto end = stat.rfind(')');
  if (end == std::string::npos) return -1;
  std::istringstream rest(stat.substr(end + 1));
  std::string state;
  pid_t parent = -1;
  rest >> state >> parent;
  return parent;
}

// Sends `sig` to `pid` when `is_it(pid)` holds with the process pinned; false when it was not
// sent (gone, not the one, or no pid at all: never 0 or -1, which would reach whole groups).
inline bool signal_pinned(pid_t pid, int sig, const std::function<bool(pid_t)>& is_it) {
  if (pid <= 0) return false;
  const int pidfd = ::pidfd_open(pid, 0);
  if (pidfd < 0) return false;
  const bool sent = is_it(pid) && ::pidfd_send_signal(pidfd, sig, nullptr, 0) == 0;
  ::close(pidfd);
  return sent;
}

// Sends `sig` to `pid` while it is a child of `parent` (of this process unless said): for a
// child that another part of the process reaps, such as a program the shell under test started.
inline bool signal_child(pid_t pid, int sig, pid_t parent = ::getpid()) {
  return signal_pinned(pid, sig, [parent](pid_t p) { return parent_of(p) == parent; });
}

}  // namespace ovist_runtime::testing
