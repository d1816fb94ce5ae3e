// Notify: permit hand-off and wake-ups over the shared waiter queue.
#include "runtime/notify.h"

namespace ovist_runtime::sync {

void Notify::notify_one() {
  std::lock_guard lk(m_);
  if (q_.empty()) {
    permit_ = true;
    return;
  }
  q_.wake_one();
}

Task<void> Notify::notified() {
  auto cs = co_await asio::this_coro::cancellation_state;
  detail::throw_if_cancelled(cs);
  auto w = std::make_shared<detail::Waiter>();
  auto ready = [&] {
    if (!permit_) return false;
    permit_ = false;
    w->signalled = true;
    return true;
  };
  std::function<void()> no_custom_cancel;
  auto ec = co_await detail::suspend(q_, w, ready, no_custom_cancel);
  if (ec) throw boost::system::system_error(ec);
  if (cs.cancelled() != asio::cancellation_type::none) {
    bool pass_on;
    {
      std::lock_guard lk(m_);
      pass_on = w->signalled;
    }
    if (pass_on) notify_one();
    detail::throw_if_cancelled(cs);
  }
}

}  // namespace ovist_runtime::sync
