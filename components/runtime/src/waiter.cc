// The waiter machinery under every runtime primitive: completion on the waiter's executor,
// cancellation, and the per-context registry that lets shutdown drop suspended tasks.
#include "runtime/waiter.h"

#include "teardown.h"

#include <boost/asio/error.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>

#include <algorithm>

namespace ovist_runtime::detail {

namespace {
thread_local int teardown_depth = 0;
}  // namespace

TeardownScope::TeardownScope() { ++teardown_depth; }
TeardownScope::~TeardownScope() { --teardown_depth; }
bool TeardownScope::active() { return teardown_depth > 0; }

void Waiter::arm(asio::any_completion_handler<void(ErrorCode)> handler, Executor ex,
                 WaitQueue* home, std::function<void()> on_cancel) {
  std::lock_guard lk(m_);
  handler_.emplace(std::move(handler));
  ex_ = std::move(ex);
  home_ = home;
  on_cancel_ = std::move(on_cancel);
}

void Waiter::complete(ErrorCode ec) {
  std::optional<asio::any_completion_handler<void(ErrorCode)>> h;
  Executor ex;
  {
    std::lock_guard lk(m_);
    if (!handler_) return;
    h.swap(handler_);
    ex = std::move(ex_);  // a waiter must not keep the executor (and its context) referenced
    ex_ = Executor();
  }
  if (TeardownScope::active()) return;  // h dies here, outside the lock
  asio::post(ex, [h = std::move(*h), ec]() mutable { std::move(h)(ec); });
}

void Waiter::drop() {
  std::optional<asio::any_completion_handler<void(ErrorCode)>> h;
  std::function<void()> c;
  Executor ex;
  {
    std::lock_guard lk(m_);
    h.swap(handler_);
    c.swap(on_cancel_);
    ex = std::move(ex_);
    ex_ = Executor();
  }
  // h and c die here, outside the lock: destroying a frame may wake other waiters.
}

void Waiter::cancel() {
  std::function<void()> custom;
  {
    std::lock_guard lk(m_);
    custom = on_cancel_;
  }
  if (custom) {
    custom();
    return;
  }
  WaitQueue* q = home_;
  {
    std::lock_guard lk(q->owner());
    if (!queued) return;  // a waker got there first; its completion is on the way
    q->remove(this);
    if (q->on_removed) q->on_removed();
  }
  complete(asio::error::operation_aborted);
}

void WaitQueue::push(std::shared_ptr<Waiter> w) {
  w->queued = true;
  q_.push_back(std::move(w));
}

std::shared_ptr<Waiter> WaitQueue::pop() {
  auto w = std::move(q_.front());
  q_.pop_front();
  w->queued = false;
  return w;
}

bool WaitQueue::remove(Waiter* w) {
  auto it = std::find_if(q_.begin(), q_.end(), [w](const auto& p) { return p.get() == w; });
  if (it == q_.end()) return false;
  (*it)->queued = false;
  q_.erase(it);
  return true;
}

void WaitQueue::wake_one() {
  if (q_.empty()) return;
  auto w = pop();
  w->signalled = true;
  w->complete({});
}

void WaitQueue::wake_all() {
  while (!q_.empty()) wake_one();
}

void WaiterRegistry::add(std::weak_ptr<Waiter> w) {
  std::lock_guard lk(m_);
  if (waiters_.size() >= compact_at_) {
    std::erase_if(waiters_, [](const auto& p) { return p.expired(); });
    compact_at_ = std::max<std::size_t>(64, waiters_.size() * 2);
  }
  waiters_.push_back(std::move(w));
}

void WaiterRegistry::shutdown() {
  for (;;) {
    std::vector<std::weak_ptr<Waiter>> all;
    {
      std::lock_guard lk(m_);
      all.swap(waiters_);
    }
    if (all.empty()) return;
    for (auto& weak : all)
      if (auto w = weak.lock()) w->drop();
  }
}

void register_waiter(const Executor& ex, const std::shared_ptr<Waiter>& w) {
  auto& ctx = asio::query(ex, asio::execution::context);
  asio::use_service<WaiterRegistry>(ctx).add(w);
}

}  // namespace ovist_runtime::detail
