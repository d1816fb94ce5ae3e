// The check of a loopback server that serves only its own user: a connection it accepted is kept
// when the socket it comes from belongs to this process's effective user (root's to root), before
// a byte of it is read, whatever it would send. Another user's connection is turned away, and the
// refusals are logged at most once a minute, saying whose the first of them was and how many came.
// One whose client has already let its end go (or that the kernel no longer lists) is turned away
// unlogged: nobody is left to answer.
// The lookup is one exact question to the kernel (socket_owner.h), cheap enough for the thread
// that accepts. Any thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace ovist_runtime::sockets {

// When refusals are logged: the first at once, then at most one line a minute, each counting the
// refusals since the line before. Not thread-safe by itself.
class RefusalNote {
 public:
  static constexpr std::chrono::seconds kEvery{60};
  using Clock = std::chrono::steady_clock;

  // One more refusal at `now`: how many to log in a line now (this one and those held back since
  // the last line), or nothing when a line was written less than a minute ago.
  std::optional<std::size_t> refused(Clock::time_point now);

 private:
  std::optional<Clock::time_point> logged_;
  std::size_t held_ = 0;
};

class OwnUserPeers {
 public:
  // `log_target` names the server's log target; `server` says which server this is in the line.
  OwnUserPeers(std::string_view log_target, std::string server);

  // Whether the connection accepted as `accepted` is to be served; the caller closes it unread
  // when not.
  bool admit(int accepted);

 private:
  const std::string log_target_;
  const std::string server_;
  const uid_t own_;
  std::mutex m_;
  RefusalNote note_;  // m_
};

}  // namespace ovist_runtime::sockets
