// Waiting on the first ready of several sources (the orchestrator's main loop, a recv raced
// against a timeout or a cancellation token). Branches are polled from a random starting branch
// so that a busy source cannot starve the others.
#pragma once

#include "runtime/task.h"

#include <boost/asio/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <array>
#include <tuple>
#include <variant>

namespace ovist_runtime {

template <class T>
using SelectValue = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

namespace detail {

std::size_t random_index(std::size_t n);

// Branch-side members live on the strand; `remaining` is guarded by m.
template <class... Ts>
struct SelectState {
  static constexpr std::size_t N = sizeof...(Ts);
  using Strand = asio::strand<Executor>;
  SelectState(Strand s, Task<Ts>... b) : strand(std::move(s)), branches(std::move(b)...) {}
  Strand strand;
  std::tuple<Task<Ts>...> branches;
  std::array<asio::cancellation_signal, N> signals;
  std::array<bool, N> started{};
  std::array<bool, N> finished{};
  bool done = false;
  std::optional<std::variant<SelectValue<Ts>...>> result;
  std::exception_ptr error;
  std::mutex m;
  WaitQueue q{m};
  std::size_t remaining = N;

  // Only branches under way are signalled: Asio 1.81's co_spawn throws out of io_context::run
  // when a coroutine is cancelled before it starts. Branches not started see `done` and skip.
  void cancel_unfinished() {
    for (std::size_t i = 0; i < N; ++i)
      if (started[i] && !finished[i]) signals[i].emit(asio::cancellation_type::terminal);
  }
  // The select itself was cancelled.
  void cancel_all() {
    if (done) return;
    done = true;
    error = std::make_exception_ptr(boost::system::system_error(asio::error::operation_aborted));
    cancel_unfinished();
  }
};

template <std::size_t I, class... Ts>
Task<void> run_branch(std::shared_ptr<SelectState<Ts...>> st) {
  using T = std::tuple_element_t<I, std::tuple<Ts...>>;
  st->started[I] = true;
  if (!st->done) {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(std::get<I>(st->branches));
        if (!st->done) st->result.emplace(std::in_place_index<I>);
      } else {
        auto v = co_await std::move(std::get<I>(st->branches));
        if (!st->done) st->result.emplace(std::in_place_index<I>, std::move(v));
      }
    } catch (...) {
      if (!st->done) st->error = std::current_exception();
    }
    if (!st->done) {
      st->done = true;
      st->finished[I] = true;
      st->cancel_unfinished();
    }
  }
  st->finished[I] = true;
  // The entry point of co_spawn must not throw for a cancellation that arrived as we finished.
  co_await asio::this_coro::throw_if_cancelled(false);
}

// Counts a branch out once its coroutine is completely done: the branch's cancellation state
// lives in the state's signal, so the state must outlive the co_spawn operation.
template <class State>
struct BranchDone {
  std::shared_ptr<State> st;
  void operator()(std::exception_ptr) {
    std::lock_guard lk(st->m);
    if (--st->remaining == 0) st->q.wake_all();
  }
};

}  // namespace detail

// Runs every branch and returns the first outcome, as the variant alternative of its branch
// (void branches give std::monostate); the other branches are cancelled and waited for before
// select returns. The first branch to throw makes select rethrow. Branches that are cancel-safe
// (every receive and wait of this runtime) lose nothing when they lose the race. Cancelling the
// select cancels every branch. Call from a task; branches run on a strand of their own.
template <class... Ts>
Task<std::variant<SelectValue<Ts>...>> select(Task<Ts>... branches) {
  using State = detail::SelectState<Ts...>;
  constexpr std::size_t N = sizeof...(Ts);
  static_assert(N > 0);
  auto ex = co_await asio::this_coro::executor;
  auto st = std::make_shared<State>(asio::make_strand(detail::base_executor(ex)), std::move(branches)...);
  std::array<void (*)(const std::shared_ptr<State>&), N> launchers =
      [&]<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<void (*)(const std::shared_ptr<State>&), N>{
            +[](const std::shared_ptr<State>& s) {
              asio::co_spawn(s->strand, detail::run_branch<I, Ts...>(s),
                             asio::bind_cancellation_slot(s->signals[I].slot(), detail::BranchDone<State>{s}));
            }...};
      }(std::index_sequence_for<Ts...>{});
  std::size_t start = detail::random_index(N);
  for (std::size_t k = 0; k < N; ++k) launchers[(start + k) % N](st);

  auto w = std::make_shared<detail::Waiter>();
  auto all_done = [&] { return st->remaining == 0; };
  std::function<void()> forward_cancel = [weak = std::weak_ptr<State>(st)] {
    if (auto s = weak.lock()) asio::post(s->strand, [s] { s->cancel_all(); });
  };
  auto ec = co_await detail::suspend(st->q, w, all_done, forward_cancel);
  if (ec) throw boost::system::system_error(ec);
  if (st->error) std::rethrow_exception(st->error);
  co_return std::move(*st->result);
}

// A branch that can no longer win: completes only by being cancelled.
template <class T = void>
Task<T> never() {
  asio::steady_timer t(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
  co_await t.async_wait(asio::use_awaitable);
  throw boost::system::system_error(asio::error::operation_aborted);
}

}  // namespace ovist_runtime
