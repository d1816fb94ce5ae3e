// One-shot channels: the reply slot of a request (a caller sends the orchestrator a message with
// a Sender and awaits the Receiver). The receiver learns when the sender was dropped unsent.
#pragma once

#include "runtime/waiter.h"

#include <expected>

namespace ovist_runtime::oneshot {

enum class RecvError { closed };               // the sender was dropped without sending
enum class TryRecvError { empty, closed };

namespace detail {
template <class T>
struct State {
  std::mutex m;
  std::optional<T> value;   // m
  bool tx_gone = false;     // m: sent or dropped
  bool rx_gone = false;     // m
  ovist_runtime::detail::WaitQueue q{m};
};
}  // namespace detail

template <class T>
class Receiver;

// Move-only; one thread at a time.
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

  // Delivers v; hands it back if the receiver is gone. The sender is spent afterwards.
  std::expected<void, T> send(T v) {
    auto st = std::move(st_);
    std::lock_guard lk(st->m);
    st->tx_gone = true;
    if (st->rx_gone) return std::unexpected(std::move(v));
    st->value.emplace(std::move(v));
    st->q.wake_all();
    return {};
  }
  // True once the receiver is gone (nobody will read a reply).
  bool is_closed() const {
    std::lock_guard lk(st_->m);
    return st_->rx_gone;
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> channel();
  explicit Sender(std::shared_ptr<detail::State<T>> st) : st_(std::move(st)) {}
  std::shared_ptr<detail::State<T>> st_;
};

// Move-only; one task at a time.
template <class T>
class Receiver {
 public:
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      Receiver old(std::move(*this));
      st_ = std::move(o.st_);
    }
    return *this;
  }
  ~Receiver() {
    if (!st_) return;
    std::optional<T> dropped;
    std::lock_guard lk(st_->m);
    st_->rx_gone = true;
    dropped.swap(st_->value);
  }

  // The value, or RecvError::closed if the sender was dropped unsent. Cancel-safe.
  Task<std::expected<T, RecvError>> recv() {
    auto st = st_;
    auto cs = co_await asio::this_coro::cancellation_state;
    for (;;) {
      ovist_runtime::detail::throw_if_cancelled(cs);
      {
        std::lock_guard lk(st->m);
        if (st->value) {
          std::expected<T, RecvError> r(std::move(*st->value));
          st->value.reset();
          co_return r;
        }
        if (st->tx_gone) co_return std::unexpected(RecvError::closed);
      }
      co_await ovist_runtime::detail::wait_until(st->q, [&] { return st->value || st->tx_gone; });
    }
  }

  std::expected<T, TryRecvError> try_recv() {
    std::lock_guard lk(st_->m);
    if (st_->value) {
      T v(std::move(*st_->value));
      st_->value.reset();
      return v;
    }
    if (st_->tx_gone) return std::unexpected(TryRecvError::closed);
    return std::unexpected(TryRecvError::empty);
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> channel();
  explicit Receiver(std::shared_ptr<detail::State<T>> st) : st_(std::move(st)) {}
  std::shared_ptr<detail::State<T>> st_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto st = std::make_shared<detail::State<T>>();
  return {Sender<T>(st), Receiver<T>(st)};
}

}  // namespace ovist_runtime::oneshot
