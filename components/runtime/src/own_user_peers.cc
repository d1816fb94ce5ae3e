#include "runtime/own_user_peers.h"

#include <unistd.h>

#include "runtime/log.h"
#include "runtime/socket_owner.h"

namespace ovist_runtime::sockets {

std::optional<std::size_t> RefusalNote::refused(Clock::time_point now) {
  ++held_;
  if (logged_ && now - *logged_ < kEvery) return std::nullopt;
  logged_ = now;
  const std::size_t count = held_;
  held_ = 0;
  return count;
}

OwnUserPeers::OwnUserPeers(std::string_view log_target, std::string server)
    : log_target_(log_target), server_(std::move(server)), own_(::geteuid()) {}

bool OwnUserPeers::admit(int accepted) {
  const auto owner = client_owner(accepted);
  if (owner == own_) return true;
  // A client that let its end go before it was judged (a probe that only connects) has nobody
  // left to answer.
  if (!owner) return false;
  std::optional<std::size_t> count;
  {
    std::lock_guard lk(m_);
    count = note_.refused(RefusalNote::Clock::now());
  }
  if (count)
    OVIST_LOG_WARN(log_target_, "refused a connection from a program of another user", {"server", server_},
                   {"uid", *owner}, {"refused", *count});
  return false;
}

}  // namespace ovist_runtime::sockets
