// The waiter machinery under every runtime primitive: completion on the waiter's executor,
// cancellation, and the per-context registry and gate that let shutdown drop suspended tasks on
// its own thread, whichever thread wakes them meanwhile.
#include "runtime/waiter.h"

#include <boost/asio/error.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>

#include <algorithm>

namespace ovist_runtime::detail {

WakeGate& WakeGate::of(const Executor& ex) {
  auto& ctx = asio::query(ex, asio::execution::context);
  return asio::use_service<WaiterRegistry>(ctx).gate();
}

WakeGate::Pass WakeGate::enter() {
  std::lock_guard lk(m_);
  if (closed_) return Pass();
  ++passes_;
  return Pass(this);
}

void WakeGate::leave() {
  std::lock_guard lk(m_);
  if (--passes_ == 0 && closed_) left_.notify_all();
}

void WakeGate::close() {
  std::unique_lock lk(m_);
  closed_ = true;
  left_.wait(lk, [this] { return passes_ == 0; });
}

void Waiter::arm(asio::any_completion_handler<void(ErrorCode)> handler, Executor ex,
                 WaitQueue* home, std::function<void()> on_cancel) {
  auto& registry = asio::use_service<WaiterRegistry>(asio::query(ex, asio::execution::context));
  std::lock_guard lk(m_);
  handler_.emplace(std::move(handler));
  ex_ = std::move(ex);
  registry_ = &registry;
  home_ = home;
  on_cancel_ = std::move(on_cancel);
}

void Waiter::enrol() {
  WaiterRegistry* registry;
  {
    std::lock_guard lk(m_);
    registry = registry_;
  }
  registry->add(weak_from_this());
}

void Waiter::complete(ErrorCode ec) {
  // Declared first, so it is left after the handler and the executor are gone: the gate's close
  // then knows that nothing of this wake-up still touches the context.
  WakeGate::Pass pass;
  std::optional<asio::any_completion_handler<void(ErrorCode)>> h;
  Executor ex;
  {
    std::lock_guard lk(m_);
    // While the handler is here, the context's registry has not dropped it: the context lives.
    if (!handler_) return;
    pass = registry_->gate().enter();
    if (!pass) return;  // the context's shutdown drops the handler, on its own thread
    h.swap(handler_);
    ex = std::move(ex_);  // a waiter must not keep the executor (and its context) referenced
    ex_ = Executor();
  }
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

}  // namespace ovist_runtime::detail
