// Watched values: the latest state of something (recorder status, settings) that many tasks
// follow. Receivers are woken only when a new version is published; borrow() is a snapshot.
#pragma once

#include "runtime/waiter.h"

#include <concepts>
#include <cstdint>
#include <expected>

namespace ovist_runtime::watch {

enum class RecvError { closed };  // the sender is gone

namespace detail {
template <class T>
struct State {
  std::mutex m;
  std::shared_ptr<const T> value;  // m
  std::uint64_t version = 0;       // m
  bool tx_gone = false;            // m
  std::size_t receivers = 0;       // m
  ovist_runtime::detail::WaitQueue q{m};
};
}  // namespace detail

template <class T>
class Sender;

// Copyable (the copy has seen what the original has seen); one task at a time per object.
template <class T>
class Receiver {
 public:
  Receiver(const Receiver& o) : st_(o.st_), seen_(o.seen_) {
    std::lock_guard lk(st_->m);
    ++st_->receivers;
  }
  Receiver(Receiver&& o) noexcept : st_(std::move(o.st_)), seen_(o.seen_) {}
  Receiver& operator=(Receiver o) noexcept {
    std::swap(st_, o.st_);
    std::swap(seen_, o.seen_);
    return *this;
  }
  ~Receiver() {
    if (!st_) return;
    std::lock_guard lk(st_->m);
    --st_->receivers;
  }

  // The current value, without marking it seen. The snapshot stays valid and unchanged.
  std::shared_ptr<const T> borrow() const {
    std::lock_guard lk(st_->m);
    return st_->value;
  }
  // The current value, marking it seen.
  std::shared_ptr<const T> borrow_and_update() {
    std::lock_guard lk(st_->m);
    seen_ = st_->version;
    return st_->value;
  }
  // Whether a version newer than the last seen exists; RecvError::closed if the sender is gone.
  std::expected<bool, RecvError> has_changed() const {
    std::lock_guard lk(st_->m);
    if (st_->version != seen_) return true;
    if (st_->tx_gone) return std::unexpected(RecvError::closed);
    return false;
  }
  // Waits for a version newer than the last seen and marks it seen; fails once the sender is
  // gone and nothing new is left. Cancel-safe.
  Task<std::expected<void, RecvError>> changed() {
    auto st = st_;
    auto cs = co_await asio::this_coro::cancellation_state;
    for (;;) {
      ovist_runtime::detail::throw_if_cancelled(cs);
      {
        std::lock_guard lk(st->m);
        if (st->version != seen_) {
          seen_ = st->version;
          co_return std::expected<void, RecvError>{};
        }
        if (st->tx_gone) co_return std::unexpected(RecvError::closed);
      }
      co_await ovist_runtime::detail::wait_until(
          st->q, [&] { return st->version != seen_ || st->tx_gone; });
    }
  }

 private:
  friend class Sender<T>;
  // `st`'s receiver count already includes this one.
  Receiver(std::shared_ptr<detail::State<T>> st, std::uint64_t seen) : st_(std::move(st)), seen_(seen) {}
  std::shared_ptr<detail::State<T>> st_;
  std::uint64_t seen_;
};

// Move-only, the single publisher; any thread, one at a time.
template <class T>
class Sender {
 public:
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender&& o) noexcept {
    if (this != &o) {
      Sender old(std::move(*this));
      st_ = std::move(o.st_);
    }
    return *this;
  }
  ~Sender() {
    if (!st_) return;
    std::lock_guard lk(st_->m);
    st_->tx_gone = true;
    st_->q.wake_all();
  }

  // Publishes v as a new version, whether or not anyone watches.
  void send(T v) {
    publish(std::make_shared<const T>(std::move(v)));
  }
  // Publishes v only if it differs from the current value; returns whether it did.
  bool send_if_changed(T v)
    requires std::equality_comparable<T>
  {
    {
      std::lock_guard lk(st_->m);
      if (*st_->value == v) return false;
    }
    publish(std::make_shared<const T>(std::move(v)));
    return true;
  }
  // Calls modify(T&) on a copy of the value; publishes it only if modify returns true.
  template <class F>
  bool send_if_modified(F modify) {
    std::shared_ptr<const T> current = borrow();
    T next(*current);
    if (!modify(next)) return false;
    publish(std::make_shared<const T>(std::move(next)));
    return true;
  }
  std::shared_ptr<const T> borrow() const {
    std::lock_guard lk(st_->m);
    return st_->value;
  }
  // A receiver that has seen the current version.
  Receiver<T> subscribe() const {
    std::lock_guard lk(st_->m);
    ++st_->receivers;
    return Receiver<T>(st_, st_->version);
  }
  std::size_t receiver_count() const {
    std::lock_guard lk(st_->m);
    return st_->receivers;
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> channel(U);
  explicit Sender(std::shared_ptr<detail::State<T>> st) : st_(std::move(st)) {}
  void publish(std::shared_ptr<const T> v) {
    std::shared_ptr<const T> old;
    std::lock_guard lk(st_->m);
    old = std::exchange(st_->value, std::move(v));
    ++st_->version;
    st_->q.wake_all();
  }
  std::shared_ptr<detail::State<T>> st_;
};

// A watched value starting at `initial`; the first receiver has seen it.
template <class T>
std::pair<Sender<T>, Receiver<T>> channel(T initial) {
  auto st = std::make_shared<detail::State<T>>();
  st->value = std::make_shared<const T>(std::move(initial));
  Sender<T> tx(st);
  Receiver<T> rx = tx.subscribe();
  return {std::move(tx), std::move(rx)};
}

}  // namespace ovist_runtime::watch
