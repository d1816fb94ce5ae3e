// The blocking pool: a thread pool apart from the io_context for work that blocks (database
// operations, media jobs, hashing, scans). A job's outcome comes back through a JoinHandle that
// tasks await; a job that throws or is aborted before it starts gives a JoinError.
#pragma once

#include "runtime/task.h"

#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <type_traits>

namespace ovist_runtime {

namespace detail {

// The abandon mark of the pool whose job runs on this thread; none outside a job.
inline thread_local const std::atomic<bool>* running_job_abandoned = nullptr;

template <class R, class F>
struct BlockingJob {
  std::shared_ptr<TaskState<R>> st;
  F f;
  const std::atomic<bool>* abandoned;
  BlockingJob(std::shared_ptr<TaskState<R>> s, F fn, const std::atomic<bool>* a) : st(std::move(s)), f(std::move(fn)), abandoned(a) {}
  BlockingJob(BlockingJob&&) = default;
  BlockingJob& operator=(BlockingJob&&) = delete;
  // A job the pool destroys without running (pool shut down) counts as cancelled.
  ~BlockingJob() {
    if (st) st->finish(std::unexpected(JoinError::cancelled(st->id)));
  }
  void operator()() {
    auto s = std::move(st);
    if (s->aborted.load()) {
      s->finish(std::unexpected(JoinError::cancelled(s->id)));
      return;
    }
    struct Running {
      const std::atomic<bool>* before = running_job_abandoned;
      explicit Running(const std::atomic<bool>* mark) { running_job_abandoned = mark; }
      ~Running() { running_job_abandoned = before; }
    } running(abandoned);
    try {
      if constexpr (std::is_void_v<R>) {
        f();
        s->finish({});
      } else {
        s->finish(f());
      }
    } catch (...) {
      s->aborted.store(false);  // it ran: an exception is a panic even if abort came late
      s->finish(failure_of(*s, std::current_exception()));
    }
  }
};

}  // namespace detail

// Whether the pool running the calling job has been abandoned (BlockingPool::abandon); false
// outside a pool's job. A job that waits on something outside the process polls it and gives up.
inline bool blocking_abandoned() {
  const auto* mark = detail::running_job_abandoned;
  return mark && mark->load();
}

// Any thread may spawn; join() from the thread that owns the pool (the Runtime does it).
class BlockingPool {
 public:
  explicit BlockingPool(unsigned threads) : pool_(threads == 0 ? 1 : threads) {}
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;
  ~BlockingPool() { join(); }

  // Runs f() on a pool thread. Aborting the handle before the job starts skips it; a running
  // job is never interrupted.
  template <class F>
  auto spawn(F f) -> JoinHandle<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    auto st = std::make_shared<detail::TaskState<R>>(next_task_id());
    st->abort_fn = [weak = std::weak_ptr<detail::TaskState<R>>(st)] {
      if (auto s = weak.lock()) s->aborted.store(true);
    };
    asio::post(pool_, detail::BlockingJob<R, F>(st, std::move(f), &abandoned_));
    return JoinHandle<R>(std::move(st));
  }

  // The program ends: every job, running or still to start, sees blocking_abandoned(). Those that
  // poll it give up their waits; none is interrupted otherwise. Any thread; for good.
  void abandon() { abandoned_.store(true); }

  // Waits for every queued and running job to finish.
  void join() { pool_.join(); }

 private:
  std::atomic<bool> abandoned_{false};
  asio::thread_pool pool_;
};

}  // namespace ovist_runtime
