// Many-to-one channels: bounded (requests into a single owner such as the orchestrator; a full
// channel makes senders wait) and unbounded (callbacks that must never block). The receiver sees
// nullopt once every sender is gone or it closed the channel, after the buffered messages.
#pragma once

#include "runtime/waiter.h"

#include <cassert>
#include <expected>
#include <limits>
#include <utility>

namespace ovist_runtime::mpsc {

// The message comes back to the caller.
template <class T>
struct SendError {
  T value;  // the receiver is gone or closed
};

template <class T>
struct TrySendError {
  enum class Kind { full, closed };
  Kind kind;
  T value;
  bool is_full() const { return kind == Kind::full; }
  bool is_closed() const { return kind == Kind::closed; }
};

enum class TryRecvError { empty, disconnected };

namespace detail {

template <class T>
struct State {
  explicit State(std::size_t capacity) : cap(capacity) {}
  std::mutex m;
  const std::size_t cap;
  std::deque<T> buf;               // m
  std::size_t senders = 1;         // m
  bool closed = false;             // m: receiver closed or dropped
  ovist_runtime::detail::WaitQueue rx_q{m}, tx_q{m};
};

template <class T>
std::expected<void, TrySendError<T>> try_push(State<T>& s, T&& v) {
  std::lock_guard lk(s.m);
  if (s.closed) return std::unexpected(TrySendError<T>{TrySendError<T>::Kind::closed, std::move(v)});
  if (s.buf.size() >= s.cap)
    return std::unexpected(TrySendError<T>{TrySendError<T>::Kind::full, std::move(v)});
  s.buf.push_back(std::move(v));
  s.rx_q.wake_all();
  if (s.buf.size() < s.cap) s.tx_q.wake_one();  // room left: the next waiting sender may go
  return {};
}

template <class T>
class SenderBase {
 public:
  SenderBase(const SenderBase& o) : st_(o.st_) { add(); }
  SenderBase(SenderBase&& o) noexcept : st_(std::move(o.st_)) {}
  SenderBase& operator=(SenderBase o) noexcept {
    std::swap(st_, o.st_);
    return *this;
  }
  ~SenderBase() {
    if (!st_) return;
    std::lock_guard lk(st_->m);
    if (--st_->senders == 0) st_->rx_q.wake_all();
  }
  // True once the receiver is gone or closed.
  bool is_closed() const {
    std::lock_guard lk(st_->m);
    return st_->closed;
  }

 protected:
  explicit SenderBase(std::shared_ptr<State<T>> st) : st_(std::move(st)) {}
  void add() {
    if (!st_) return;
    std::lock_guard lk(st_->m);
    ++st_->senders;
  }
  std::shared_ptr<State<T>> st_;
};

}  // namespace detail

template <class T>
class Receiver;

// Copyable; each copy counts as a sender. One copy is used by one thread or task at a time;
// copies may be used from any threads concurrently.
template <class T>
class Sender : public detail::SenderBase<T> {
 public:
  // Waits for room, then queues v. Fails, handing v back, when the receiver is gone or closed.
  // Cancel-safe: a cancelled send has queued nothing.
  Task<std::expected<void, SendError<T>>> send(T v) const {
    auto st = this->st_;
    auto cs = co_await asio::this_coro::cancellation_state;
    for (;;) {
      ovist_runtime::detail::throw_if_cancelled(cs);
      auto r = detail::try_push(*st, std::move(v));
      if (r) co_return std::expected<void, SendError<T>>{};
      if (r.error().is_closed()) co_return std::unexpected(SendError<T>{std::move(r.error().value)});
      v = std::move(r.error().value);
      co_await ovist_runtime::detail::wait_until(
          st->tx_q, [&] { return st->closed || st->buf.size() < st->cap; });
      if (cs.cancelled() != asio::cancellation_type::none) {
        std::lock_guard lk(st->m);
        if (st->buf.size() < st->cap) st->tx_q.wake_one();  // pass the room on
      }
    }
  }
  // Queues v if there is room now.
  std::expected<void, TrySendError<T>> try_send(T v) const { return detail::try_push(*this->st_, std::move(v)); }
  std::size_t capacity() const { return this->st_->cap; }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> channel(std::size_t);
  using detail::SenderBase<T>::SenderBase;
};

// Copyable, never waits; for producers that must not block (media-framework callbacks).
template <class T>
class UnboundedSender : public detail::SenderBase<T> {
 public:
  std::expected<void, SendError<T>> send(T v) const {
    auto r = detail::try_push(*this->st_, std::move(v));
    if (!r) return std::unexpected(SendError<T>{std::move(r.error().value)});
    return {};
  }

 private:
  template <class U>
  friend std::pair<UnboundedSender<U>, Receiver<U>> unbounded_channel();
  using detail::SenderBase<T>::SenderBase;
};

// Move-only; used by one task at a time (the single consumer).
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
    std::deque<T> dropped;
    std::lock_guard lk(st_->m);
    st_->closed = true;
    dropped.swap(st_->buf);
    st_->tx_q.wake_all();
  }

  // The next message; nullopt once the buffer is empty and every sender is gone or the channel
  // is closed. Cancel-safe: a cancelled recv has taken nothing.
  Task<std::optional<T>> recv() {
    auto st = st_;
    auto cs = co_await asio::this_coro::cancellation_state;
    for (;;) {
      ovist_runtime::detail::throw_if_cancelled(cs);
      {
        std::lock_guard lk(st->m);
        if (!st->buf.empty()) {
          std::optional<T> v(std::move(st->buf.front()));
          st->buf.pop_front();
          st->tx_q.wake_one();
          co_return v;
        }
        if (st->senders == 0 || st->closed) co_return std::nullopt;
      }
      co_await ovist_runtime::detail::wait_until(
          st->rx_q, [&] { return !st->buf.empty() || st->senders == 0 || st->closed; });
    }
  }

  std::expected<T, TryRecvError> try_recv() {
    std::lock_guard lk(st_->m);
    if (!st_->buf.empty()) {
      T v(std::move(st_->buf.front()));
      st_->buf.pop_front();
      st_->tx_q.wake_one();
      return v;
    }
    if (st_->senders == 0 || st_->closed) return std::unexpected(TryRecvError::disconnected);
    return std::unexpected(TryRecvError::empty);
  }

  // Refuses further sends; messages already queued can still be received.
  void close() {
    std::lock_guard lk(st_->m);
    st_->closed = true;
    st_->tx_q.wake_all();
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> channel(std::size_t);
  template <class U>
  friend std::pair<UnboundedSender<U>, Receiver<U>> unbounded_channel();
  explicit Receiver(std::shared_ptr<detail::State<T>> st) : st_(std::move(st)) {}
  std::shared_ptr<detail::State<T>> st_;
};

// A channel holding at most `capacity` (> 0) messages.
template <class T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity) {
  assert(capacity > 0);
  auto st = std::make_shared<detail::State<T>>(capacity);
  return {Sender<T>(st), Receiver<T>(st)};
}

// A channel without a bound: only where the producer cannot wait and the rate is bounded.
template <class T>
std::pair<UnboundedSender<T>, Receiver<T>> unbounded_channel() {
  auto st = std::make_shared<detail::State<T>>(std::numeric_limits<std::size_t>::max());
  return {UnboundedSender<T>(st), Receiver<T>(st)};
}

}  // namespace ovist_runtime::mpsc
