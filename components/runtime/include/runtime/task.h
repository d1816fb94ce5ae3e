// Tasks on the multi-threaded io_context: spawn, join handles that can be awaited or aborted,
// and join sets that hand back results as tasks finish. Every task runs on its own strand, so a
// task's body and the branches of its selects never run on two threads at once.
#pragma once

#include "runtime/join_error.h"
#include "runtime/waiter.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <cassert>
#include <exception>
#include <map>
#include <type_traits>

namespace ovist_runtime {

namespace detail {

// The shared state of one task (async or blocking). Members after construction are guarded by m
// unless stated otherwise.
template <class T>
struct TaskState {
  explicit TaskState(TaskId task_id) : id(task_id) {}
  const TaskId id;
  std::mutex m;
  WaitQueue q{m};
  std::optional<JoinResult<T>> result;
  bool taken = false;
  std::atomic<bool> aborted{false};
  std::function<void()> abort_fn;                 // set before launch, then read-only
  std::function<void(JoinResult<T>)> on_done;     // set before launch, then read-only
  bool running = false;                           // the task's strand only: body under way
  std::optional<Executor> strand;                 // m: the task's strand until it finishes

  // Records the outcome unless one is recorded; any thread.
  void finish(JoinResult<T> r) {
    std::optional<Executor> old_strand;  // dropped outside the lock, and before the context dies
    {
      std::lock_guard lk(m);
      old_strand.swap(strand);
      if (result || taken) return;
      if (on_done) {
        taken = true;
      } else {
        result.emplace(std::move(r));
      }
      q.wake_all();
    }
    if (on_done) on_done(std::move(r));
  }
  bool finished() {
    std::lock_guard lk(m);
    return result.has_value() || taken;
  }
};

template <class T>
JoinResult<T> failure_of(TaskState<T>& st, std::exception_ptr e) {
  if (st.aborted.load()) return std::unexpected(JoinError::cancelled(st.id));
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return std::unexpected(JoinError::panic(st.id, ex.what()));
  } catch (...) {
    return std::unexpected(JoinError::panic(st.id, "unknown exception"));
  }
}

// The io_context executor under `ex`, unwrapping one of our strands.
inline Executor base_executor(Executor ex) {
  for (;;) {
    if (auto* s = ex.target<asio::strand<asio::io_context::executor_type>>()) return s->get_inner_executor();
    if (auto* s = ex.target<asio::strand<Executor>>()) {
      Executor inner = s->get_inner_executor();
      ex = std::move(inner);
      continue;
    }
    return ex;
  }
}

template <class T>
struct DropGuard {
  std::shared_ptr<TaskState<T>> st;
  ~DropGuard() { st->finish(std::unexpected(JoinError::cancelled(st->id))); }
};

template <class T>
void launch(const Executor& ex, Task<T> body, std::shared_ptr<TaskState<T>> st) {
  auto strand = asio::make_strand(base_executor(ex));
  auto sig = std::make_shared<asio::cancellation_signal>();
  // The signal is emitted on the task's strand, and only while the task body runs: Asio 1.81's
  // co_spawn entry point throws out of io_context::run if its coroutine is cancelled before it
  // starts, or still marked cancelled when it ends without having switched context.
  st->strand.emplace(strand);
  // The signal holds the strand too, so only the task's frame owns it: a handle that outlives
  // the Runtime must not keep executors of a destroyed io_context.
  st->abort_fn = [weak = std::weak_ptr<TaskState<T>>(st), weak_sig = std::weak_ptr<asio::cancellation_signal>(sig)] {
    auto s = weak.lock();
    if (!s) return;
    s->aborted.store(true);
    // Declared first, so it is left after the strand is dropped (see WakeGate).
    WakeGate::Pass pass;
    std::optional<Executor> on;
    {
      std::lock_guard lk(s->m);
      if (!s->strand) return;  // finished
      // The strand is here until the task's frame goes, so its context lives. A closed gate
      // (the runtime shutting down) means the frame is about to be destroyed anyway.
      pass = WakeGate::of(*s->strand).enter();
      if (!pass) return;
      on = s->strand;
    }
    asio::post(*on, [weak, weak_sig] {
      auto live = weak.lock();
      auto sig_live = weak_sig.lock();
      if (live && sig_live && live->running && !live->finished())
        sig_live->emit(asio::cancellation_type::terminal);
    });
  };
  auto slot = sig->slot();
  asio::co_spawn(
      strand,
      [st, sig, body = std::move(body)]() mutable -> Task<void> {
        DropGuard<T> guard{st};
        if (st->aborted.load()) {
          st->finish(std::unexpected(JoinError::cancelled(st->id)));
          co_return;
        }
        st->running = true;
        try {
          if constexpr (std::is_void_v<T>) {
            co_await std::move(body);
            st->finish({});
          } else {
            st->finish(co_await std::move(body));
          }
        } catch (...) {
          st->finish(failure_of(*st, std::current_exception()));
        }
        st->running = false;
        co_await asio::this_coro::throw_if_cancelled(false);
      },
      asio::bind_cancellation_slot(slot, asio::detached));
}

}  // namespace detail

// The owner's view of a spawned task. Dropping it detaches the task. Move-only; one thread or
// task at a time, though abort() and is_finished() may be called from any thread.
template <class T>
class JoinHandle {
 public:
  JoinHandle() = default;
  explicit JoinHandle(std::shared_ptr<detail::TaskState<T>> st) : st_(std::move(st)) {}

  TaskId id() const { return st_->id; }
  bool is_finished() const { return st_->finished(); }
  // Asks the task to stop: its pending wait ends with operation_aborted, and a task that ends
  // by an exception after this yields "task {id} was cancelled". A task that has not started
  // never runs its body.
  void abort() const { st_->abort_fn(); }

  // Waits for the outcome; call at most once. Cancelling the wait leaves the task running.
  Task<JoinResult<T>> join() {
    assert(st_);
    auto st = st_;
    auto cs = co_await asio::this_coro::cancellation_state;
    for (;;) {
      detail::throw_if_cancelled(cs);
      {
        std::lock_guard lk(st->m);
        if (st->result) {
          st->taken = true;
          JoinResult<T> r = std::move(*st->result);
          st->result.reset();
          co_return r;
        }
      }
      co_await detail::wait_until(st->q, [&] { return st->result.has_value(); });
    }
  }

 private:
  std::shared_ptr<detail::TaskState<T>> st_;
};

// Starts `body` on a new strand of `ex`'s io_context (a strand of ours is looked through, so a
// task spawning a task does not serialise them); any thread.
template <class T>
JoinHandle<T> spawn(const Executor& ex, Task<T> body) {
  auto st = std::make_shared<detail::TaskState<T>>(next_task_id());
  detail::launch(ex, std::move(body), st);
  return JoinHandle<T>(std::move(st));
}

// A set of tasks whose outcomes come back in the order they finish. Dropping the set aborts the
// tasks still running. One task or thread at a time.
template <class T>
class JoinSet {
 public:
  explicit JoinSet(Executor ex) : ex_(std::move(ex)), st_(std::make_shared<State>()) {}
  JoinSet(const JoinSet&) = delete;
  JoinSet& operator=(const JoinSet&) = delete;
  ~JoinSet() { abort_all(); }

  TaskId spawn(Task<T> body) {
    auto task = std::make_shared<detail::TaskState<T>>(next_task_id());
    TaskId id = task->id;
    task->on_done = [weak = std::weak_ptr<State>(st_), id](JoinResult<T> r) {
      auto s = weak.lock();
      if (!s) return;
      std::lock_guard lk(s->m);
      s->running.erase(id);
      s->done.push_back(std::move(r));
      s->q.wake_all();
    };
    {
      std::lock_guard lk(st_->m);
      st_->running.emplace(id, task);
    }
    detail::launch(ex_, std::move(body), task);
    return id;
  }

  // The next outcome, or nullopt once no task is left (running or unclaimed).
  Task<std::optional<JoinResult<T>>> join_next() {
    auto st = st_;
    auto cs = co_await asio::this_coro::cancellation_state;
    for (;;) {
      detail::throw_if_cancelled(cs);
      {
        std::lock_guard lk(st->m);
        if (!st->done.empty()) {
          JoinResult<T> r = std::move(st->done.front());
          st->done.pop_front();
          co_return r;
        }
        if (st->running.empty()) co_return std::nullopt;
      }
      co_await detail::wait_until(st->q, [&] { return !st->done.empty() || st->running.empty(); });
    }
  }

  void abort_all() {
    std::vector<std::shared_ptr<detail::TaskState<T>>> all;
    {
      std::lock_guard lk(st_->m);
      for (auto& [id, t] : st_->running) all.push_back(t);
    }
    for (auto& t : all) t->abort_fn();
  }

  // Tasks running plus outcomes not yet claimed.
  std::size_t size() const {
    std::lock_guard lk(st_->m);
    return st_->running.size() + st_->done.size();
  }
  bool empty() const { return size() == 0; }

 private:
  struct State {
    std::mutex m;
    detail::WaitQueue q{m};
    std::map<TaskId, std::shared_ptr<detail::TaskState<T>>> running;
    std::deque<JoinResult<T>> done;
  };
  Executor ex_;
  std::shared_ptr<State> st_;
};

}  // namespace ovist_runtime
