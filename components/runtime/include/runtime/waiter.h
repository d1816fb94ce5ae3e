// Suspension of a coroutine on one of the runtime's primitives (channels, notify, semaphore,
// join handles). Shaped by a multi-threaded io_context: a waiter is woken from any thread and
// resumes on its own executor; cancellation arrives on that executor. Used by the primitives only.
#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace ovist_runtime {

namespace asio = boost::asio;
using Executor = asio::any_io_executor;
template <class T>
using Task = asio::awaitable<T>;

}  // namespace ovist_runtime

namespace ovist_runtime::detail {

using ErrorCode = boost::system::error_code;

class WaitQueue;
class WaiterRegistry;

// The way by which wake-ups post to one execution context, open until the context's owner
// closes it (the runtime's shutdown, once no worker runs): a wake-up that finds it closed leaves
// its handler to the context's shutdown, which drops it on the thread that shuts down, since a
// handler posted now would be destroyed on the waking thread or outlive the context.
class WakeGate {
 public:
  // Held while a wake-up posts; the gate's close waits for it. Empty when the gate was closed.
  class Pass {
   public:
    Pass() = default;
    explicit Pass(WakeGate* gate) : gate_(gate) {}
    Pass(Pass&& o) noexcept : gate_(std::exchange(o.gate_, nullptr)) {}
    Pass& operator=(Pass&& o) noexcept {
      if (this != &o) {
        Pass old(std::move(*this));
        gate_ = std::exchange(o.gate_, nullptr);
      }
      return *this;
    }
    ~Pass() {
      if (gate_) gate_->leave();
    }
    explicit operator bool() const { return gate_ != nullptr; }

   private:
    WakeGate* gate_ = nullptr;
  };

  // The gate of the context that runs `ex`. Only while that context is known to live: the
  // caller holds something its shutdown must take first (a waiter's handler, a task's strand).
  static WakeGate& of(const Executor& ex);

  // A pass unless the gate is closed; any thread. Whatever the pass covers (the post, the
  // executor it was posted with) is gone before the pass.
  Pass enter();
  // Refuses every later pass and waits for the passes under way; the context's owner, once.
  void close();

 private:
  void leave();
  std::mutex m_;
  std::condition_variable left_;
  std::size_t passes_ = 0;  // m_
  bool closed_ = false;     // m_
};

// One suspended operation. Its completion handler is called at most once, on the handler's
// own executor. Fields marked "owner" are guarded by the mutex of the WaitQueue that holds it.
class Waiter : public std::enable_shared_from_this<Waiter> {
 public:
  bool queued = false;     // owner: sits in home()'s queue
  bool signalled = false;  // owner: set by the waker, meaning chosen by the primitive
  std::size_t want = 0;    // owner: what the waiter asks for (semaphore permits)

  // Completes the operation with `ec` unless it is already complete; any thread. Never destroys
  // the handler (and the frames behind it), so it may be called with a lock held: the handler is
  // posted to its executor, or, once the runtime shuts down, left for the shutdown to drop.
  void complete(ErrorCode ec);
  // Destroys the handler without calling it (runtime shutdown); any thread.
  void drop();

  // On the executor `ex` of the suspending task.
  void arm(asio::any_completion_handler<void(ErrorCode)> handler, Executor ex, WaitQueue* home,
           std::function<void()> on_cancel);
  // Enters the armed waiter in its context's registry, so that the context's shutdown drops it.
  void enrol();
  // Called by the cancellation slot on the waiter's executor.
  void cancel();
  WaitQueue* home() const { return home_; }

 private:
  std::mutex m_;
  std::optional<asio::any_completion_handler<void(ErrorCode)>> handler_;
  Executor ex_;
  WaiterRegistry* registry_ = nullptr;  // of ex_'s context; set by arm()
  WaitQueue* home_ = nullptr;
  std::function<void()> on_cancel_;
};

// A FIFO of waiters guarded by the owning primitive's mutex (every member but the constructor
// needs that mutex held).
class WaitQueue {
 public:
  explicit WaitQueue(std::mutex& owner) : owner_(owner) {}
  WaitQueue(const WaitQueue&) = delete;
  WaitQueue& operator=(const WaitQueue&) = delete;

  std::mutex& owner() { return owner_; }
  bool empty() const { return q_.empty(); }
  std::size_t size() const { return q_.size(); }
  Waiter& front() { return *q_.front(); }
  void push(std::shared_ptr<Waiter> w);
  std::shared_ptr<Waiter> pop();
  bool remove(Waiter* w);
  // Wakes the first waiter or every waiter with success, marking them signalled.
  void wake_one();
  void wake_all();

  // Runs with the owner's mutex held after a cancelled waiter left the queue.
  std::function<void()> on_removed;

 private:
  std::mutex& owner_;
  std::deque<std::shared_ptr<Waiter>> q_;
};

// Holds every waiter of one execution context so that shutting the context down destroys
// their handlers (and the coroutine frames behind them) instead of leaking cycles, and the gate
// of the wake-ups posted to it.
class WaiterRegistry : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;
  explicit WaiterRegistry(asio::execution_context& ctx) : asio::execution_context::service(ctx) {}
  void add(std::weak_ptr<Waiter> w);
  WakeGate& gate() { return gate_; }

 private:
  void shutdown() override;
  WakeGate gate_;
  std::mutex m_;
  std::vector<std::weak_ptr<Waiter>> waiters_;
  std::size_t compact_at_ = 64;
};

// Suspends until `w` completes. `ready()` runs with q's mutex held: returning true completes
// at once; otherwise `w` is queued in q. On cancellation the waiter leaves the queue and the
// result is operation_aborted, unless `on_cancel` is non-empty, which then replaces that
// behaviour. Arguments are taken by reference and must be named objects of the awaiting
// frame: GCC 12 may destroy temporaries with destructors in a co_await expression twice.
template <class Ready>
Task<ErrorCode> suspend(WaitQueue& q, const std::shared_ptr<Waiter>& w, Ready& ready,
                        const std::function<void()>& on_cancel) {
  auto token = asio::as_tuple(asio::use_awaitable);
  auto [ec] = co_await asio::async_initiate<decltype(token), void(ErrorCode)>(
      [&](auto handler) {
        Executor ex = asio::get_associated_executor(handler);
        auto slot = asio::get_associated_cancellation_slot(handler);
        w->arm(std::move(handler), ex, &q, on_cancel);
        bool now = false;
        {
          std::lock_guard lk(q.owner());
          now = ready();
          if (!now) q.push(w);
        }
        if (now) {
          w->complete({});
          return;
        }
        w->enrol();
        if (slot.is_connected()) {
          slot.template emplace<std::function<void(asio::cancellation_type_t)>>(
              [weak = std::weak_ptr<Waiter>(w)](asio::cancellation_type_t) {
                if (auto s = weak.lock()) s->cancel();
              });
        }
      },
      token);
  co_return ec;
}

// Waits until `pred()` (called with q's mutex held) holds or a waker signals; throws
// operation_aborted when cancelled while waiting. Callers re-check their condition after.
template <class Pred>
Task<void> wait_until(WaitQueue& q, Pred pred) {
  auto w = std::make_shared<Waiter>();
  std::function<void()> no_custom_cancel;
  auto ec = co_await suspend(q, w, pred, no_custom_cancel);
  if (ec) throw boost::system::system_error(ec);
}

// Throws operation_aborted if the calling coroutine has been asked to stop.
inline void throw_if_cancelled(const asio::cancellation_state& cs) {
  if (cs.cancelled() != asio::cancellation_type::none)
    throw boost::system::system_error(asio::error::operation_aborted);
}

}  // namespace ovist_runtime::detail
