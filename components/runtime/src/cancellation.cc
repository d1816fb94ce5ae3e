// Cancellation tokens: a flag, its waiters, and the weak list of children.
#include "runtime/cancellation.h"

namespace ovist_runtime {

namespace detail {

// Cancels a state and then, by recursion, its descendants; a second call stops at the flag, so
// waiters are woken once.
void cancel_state(const std::shared_ptr<CancelState>& s) {
  std::vector<std::weak_ptr<CancelState>> children;
  {
    std::lock_guard lk(s->m);
    if (s->cancelled) return;
    s->cancelled = true;
    // The list is taken under the lock and walked after it is released, so this never holds two
    // states' mutexes at once. A child being added meanwhile is either in the list or finds the
    // flag set.
    children.swap(s->children);
    s->q.wake_all();
  }
  for (auto& c : children)
    if (auto child = c.lock()) cancel_state(child);
}

std::shared_ptr<CancelState> child_of(const std::shared_ptr<CancelState>& parent) {
  auto child = std::make_shared<CancelState>();
  {
    std::lock_guard lk(parent->m);
    if (!parent->cancelled) {
      // Dead entries are swept at each addition, else a long-lived parent would gather one for
      // every child it ever had.
      std::erase_if(parent->children, [](const auto& w) { return w.expired(); });
      parent->children.push_back(child);
      return child;
    }
  }
  // Needs no lock: nobody else holds the child yet.
  child->cancelled = true;
  return child;
}

}  // namespace detail

bool CancellationToken::is_cancelled() const {
  std::lock_guard lk(st_->m);
  return st_->cancelled;
}

Task<void> CancellationToken::cancelled() const {
  auto st = st_;
  auto cs = co_await asio::this_coro::cancellation_state;
  for (;;) {
    detail::throw_if_cancelled(cs);
    {
      std::lock_guard lk(st->m);
      if (st->cancelled) co_return;
    }
    co_await detail::wait_until(st->q, [&] { return st->cancelled; });
  }
}

CancellationSource CancellationToken::child_source() const {
  return CancellationSource(detail::child_of(st_));
}

}  // namespace ovist_runtime
