// Broadcast channels: daemon events fanned out to every client session. The channel keeps the
// last `capacity` messages; a sender never waits. A receiver that fell behind by more than that
// learns by how many messages (Lagged{n}) and continues from the oldest one retained.
#pragma once

#include "runtime/waiter.h"

#include <cassert>
#include <cstdint>
#include <expected>
#include <variant>

namespace ovist_runtime::broadcast {

template <class T>
struct SendError {
  T value;  // there was no receiver
};

struct Closed {
  friend bool operator==(Closed, Closed) = default;
};
struct Lagged {
  std::uint64_t n;  // messages skipped
  friend bool operator==(Lagged, Lagged) = default;
};
struct Empty {
  friend bool operator==(Empty, Empty) = default;
};
using RecvError = std::variant<Closed, Lagged>;
using TryRecvError = std::variant<Empty, Closed, Lagged>;

namespace detail {
template <class T>
struct State {
  explicit State(std::size_t capacity) : cap(capacity) {}
  std::mutex m;
  const std::size_t cap;
  std::deque<T> buf;            // m: messages head .. head + buf.size() - 1
  std::uint64_t head = 0;       // m: sequence number of buf.front()
  std::size_t senders = 1;      // m
  std::size_t receivers = 0;    // m
  ovist_runtime::detail::WaitQueue q{m};
  std::uint64_t tail() const { return head + buf.size(); }
};
}  // namespace detail

template <class T>
class Sender;

// One receiver's position in the stream. Copyable (the copy starts at the same position); one
// task at a time per object.
template <class T>
class Receiver {
 public:
  Receiver(const Receiver& o) : st_(o.st_), next_(o.next_) { add(); }
  Receiver(Receiver&& o) noexcept : st_(std::move(o.st_)), next_(o.next_) {}
  Receiver& operator=(Receiver o) noexcept {
    std::swap(st_, o.st_);
    std::swap(next_, o.next_);
    return *this;
  }
  ~Receiver() {
    if (!st_) return;
    std::lock_guard lk(st_->m);
    --st_->receivers;
  }

  // The next message (a copy), Lagged{n} after falling behind, or Closed once every sender is
  // gone and everything retained has been received. Cancel-safe.
  Task<std::expected<T, RecvError>> recv() {
    auto st = st_;
    auto cs = co_await asio::this_coro::cancellation_state;
    for (;;) {
      ovist_runtime::detail::throw_if_cancelled(cs);
      {
        std::lock_guard lk(st->m);
        auto r = take();
        if (r) co_return std::move(*r);
      }
      co_await ovist_runtime::detail::wait_until(
          st->q, [&] { return next_ != st->tail() || st->senders == 0; });
    }
  }

  std::expected<T, TryRecvError> try_recv() {
    std::lock_guard lk(st_->m);
    auto r = take();
    if (!r) return std::unexpected(Empty{});
    if (*r) return std::move(**r);
    return std::visit([](auto e) { return std::expected<T, TryRecvError>(std::unexpect, e); },
                      r->error());
  }

 private:
  friend class Sender<T>;
  // `st`'s receiver count already includes this one.
  Receiver(std::shared_ptr<detail::State<T>> st, std::uint64_t next) : st_(std::move(st)), next_(next) {}
  void add() {
    if (!st_) return;
    std::lock_guard lk(st_->m);
    ++st_->receivers;
  }
  // With the lock held: an outcome, or nullopt when the caller must wait.
  std::optional<std::expected<T, RecvError>> take() {
    auto& s = *st_;
    if (next_ < s.head) {
      std::uint64_t n = s.head - next_;
      next_ = s.head;
      return std::expected<T, RecvError>(std::unexpect, Lagged{n});
    }
    if (next_ < s.tail()) {
      std::expected<T, RecvError> v(s.buf[next_ - s.head]);
      ++next_;
      return v;
    }
    if (s.senders == 0) return std::expected<T, RecvError>(std::unexpect, Closed{});
    return std::nullopt;
  }
  std::shared_ptr<detail::State<T>> st_;
  std::uint64_t next_;
};

// Copyable; copies may be used from any threads concurrently.
template <class T>
class Sender {
 public:
  Sender(const Sender& o) : st_(o.st_) {
    std::lock_guard lk(st_->m);
    ++st_->senders;
  }
  Sender(Sender&& o) noexcept : st_(std::move(o.st_)) {}
  Sender& operator=(Sender o) noexcept {
    std::swap(st_, o.st_);
    return *this;
  }
  ~Sender() {
    if (!st_) return;
    std::lock_guard lk(st_->m);
    if (--st_->senders == 0) st_->q.wake_all();
  }

  // Publishes v to every receiver; returns how many there are, or hands v back if none.
  std::expected<std::size_t, SendError<T>> send(T v) {
    std::optional<T> evicted;
    std::lock_guard lk(st_->m);
    if (st_->receivers == 0) return std::unexpected(SendError<T>{std::move(v)});
    st_->buf.push_back(std::move(v));
    if (st_->buf.size() > st_->cap) {
      evicted.emplace(std::move(st_->buf.front()));
      st_->buf.pop_front();
      ++st_->head;
    }
    st_->q.wake_all();
    return st_->receivers;
  }
  // A receiver that sees every message sent from now on.
  Receiver<T> subscribe() const {
    std::uint64_t tail;
    {
      std::lock_guard lk(st_->m);
      ++st_->receivers;
      tail = st_->tail();
    }
    return Receiver<T>(st_, tail);
  }
  std::size_t receiver_count() const {
    std::lock_guard lk(st_->m);
    return st_->receivers;
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> channel(std::size_t);
  explicit Sender(std::shared_ptr<detail::State<T>> st) : st_(std::move(st)) {}
  std::shared_ptr<detail::State<T>> st_;
};

// A channel retaining the last `capacity` (> 0) messages, with one receiver to start with.
template <class T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity) {
  assert(capacity > 0);
  auto st = std::make_shared<detail::State<T>>(capacity);
  Sender<T> tx(st);
  Receiver<T> rx = tx.subscribe();
  return {std::move(tx), std::move(rx)};
}

}  // namespace ovist_runtime::broadcast
