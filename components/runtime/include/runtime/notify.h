// Notify: wakes tasks without data (work is waiting, state moved). notify_one() wakes one waiter
// or, if none waits, leaves one permit for the next notified().
#pragma once

#include "runtime/waiter.h"

namespace ovist_runtime::sync {

// Not movable; any thread. The Notify must outlive its waiters.
class Notify {
 public:
  Notify() = default;
  Notify(const Notify&) = delete;
  Notify& operator=(const Notify&) = delete;

  void notify_one();
  // Completes on a notification. Cancel-safe: a cancelled wait that had consumed a
  // notify_one() passes it on.
  Task<void> notified();

 private:
  std::mutex m_;
  bool permit_ = false;  // m_
  detail::WaitQueue q_{m_};
};

}  // namespace ovist_runtime::sync
