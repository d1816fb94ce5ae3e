// The blocking pool: a thread pool apart from the io_context for work that blocks (database
// operations, media jobs, hashing, scans). A job's outcome comes back through a JoinHandle that
// tasks await; a job that throws or is aborted before it starts gives a JoinError.
#pragma once

#include "runtime/task.h"

#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace ovist_runtime {

namespace detail {

// The abandon mark of the pool whose job runs on this thread; none outside a job.
inline thread_local const std::atomic<bool>* running_job_abandoned = nullptr;

// What a pool has queued and running, so that its owner can wait for it with a deadline and
// name what is still running then. Shared with the jobs, which may outlive a pool left behind.
class JobLedger {
 public:
  void queued() {
    std::lock_guard lk(m_);
    ++outstanding_;
  }
  // A queued job starts; its description until it gives another.
  std::uint64_t started(std::string what) {
    std::lock_guard lk(m_);
    running_.emplace(++next_, std::move(what));
    return next_;
  }
  void describe(std::uint64_t job, std::string what) {
    std::lock_guard lk(m_);
    if (auto it = running_.find(job); it != running_.end()) it->second = std::move(what);
  }
  // A queued job ends, run (`job` as `started` gave it) or dropped (0).
  void ended(std::uint64_t job) {
    std::lock_guard lk(m_);
    if (job != 0) running_.erase(job);
    if (--outstanding_ == 0) idle_.notify_all();
  }
  // Waits until nothing is queued or running, or until `deadline`; the descriptions of the jobs
  // still running then, in the order they started, and a count of those still waiting to start
  // (none at all when the pool is idle).
  std::vector<std::string> wait_idle_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lk(m_);
    idle_.wait_until(lk, deadline, [&] { return outstanding_ == 0; });
    std::vector<std::string> out;
    if (outstanding_ == 0) return out;
    for (const auto& [id, what] : running_) out.push_back(what);
    if (outstanding_ > running_.size())
      out.push_back(std::to_string(outstanding_ - running_.size()) + " more waiting to start");
    return out;
  }

 private:
  std::mutex m_;
  std::condition_variable idle_;
  std::size_t outstanding_ = 0;                 // m_
  std::uint64_t next_ = 0;                      // m_
  std::map<std::uint64_t, std::string> running_;  // m_
};

// The job running on this thread, for describe_blocking_job; none outside a job.
struct RunningJobMark {
  JobLedger* ledger = nullptr;
  std::uint64_t id = 0;
};
inline thread_local RunningJobMark running_job{};

// A job's name until it describes itself: the type of its function, which names the function
// that spawned it ("ovist_recorder::checksum::hash_file(...)::<lambda()>").
template <class F>
std::string job_type_name() {
  const std::string_view pretty = __PRETTY_FUNCTION__;
  const auto from = pretty.find("F = ");
  if (from == std::string_view::npos) return std::string(pretty);
  const auto name = pretty.substr(from + 4);
  // GCC lists the other names bound after it ("; std::string = …").
  const auto end = name.find(';');
  return std::string(name.substr(0, end != std::string_view::npos ? end : name.rfind(']')));
}

template <class R, class F>
struct BlockingJob {
  std::shared_ptr<TaskState<R>> st;
  F f;
  const std::atomic<bool>* abandoned;
  std::shared_ptr<JobLedger> ledger;
  BlockingJob(std::shared_ptr<TaskState<R>> s, F fn, const std::atomic<bool>* a, std::shared_ptr<JobLedger> l)
      : st(std::move(s)), f(std::move(fn)), abandoned(a), ledger(std::move(l)) {
    ledger->queued();
  }
  BlockingJob(BlockingJob&& o) noexcept
      : st(std::move(o.st)), f(std::move(o.f)), abandoned(o.abandoned), ledger(std::move(o.ledger)) {}
  BlockingJob& operator=(BlockingJob&&) = delete;
  // A job the pool destroys without running (pool shut down) counts as cancelled.
  ~BlockingJob() {
    if (st) st->finish(std::unexpected(JoinError::cancelled(st->id)));
    if (ledger) ledger->ended(0);
  }
  void operator()() {
    auto s = std::move(st);
    auto book = std::move(ledger);
    struct Booked {
      JobLedger& ledger;
      std::uint64_t id = 0;
      ~Booked() { ledger.ended(id); }
    } booked{*book};
    if (s->aborted.load()) {
      s->finish(std::unexpected(JoinError::cancelled(s->id)));
      return;
    }
    booked.id = book->started(job_type_name<F>());
    struct Running {
      const std::atomic<bool>* before = running_job_abandoned;
      RunningJobMark job_before = running_job;
      Running(const std::atomic<bool>* mark, RunningJobMark job) {
        running_job_abandoned = mark;
        running_job = job;
      }
      ~Running() {
        running_job_abandoned = before;
        running_job = job_before;
      }
    } running(abandoned, RunningJobMark{book.get(), booked.id});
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

// Says what the calling job is doing ("media job MakeThumbnail of …"), in place of the name of
// its function, for the line that names a job still running when the program stops. Nothing
// outside a pool's job.
inline void describe_blocking_job(std::string what) {
  const auto& job = detail::running_job;
  if (job.ledger) job.ledger->describe(job.id, std::move(what));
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
    asio::post(pool_, detail::BlockingJob<R, F>(st, std::move(f), &abandoned_, ledger_));
    return JoinHandle<R>(std::move(st));
  }

  // Waits up to `grace` for every queued and running job to finish; the descriptions of those
  // still running then (describe_blocking_job, else the name of the job's function) and the
  // count of those still queued, none when all have ended.
  std::vector<std::string> wait_idle_for(std::chrono::nanoseconds grace) {
    return ledger_->wait_idle_until(std::chrono::steady_clock::now() + grace);
  }

  // The program ends: every job, running or still to start, sees blocking_abandoned(). Those that
  // poll it give up their waits; none is interrupted otherwise. Any thread; for good.
  void abandon() { abandoned_.store(true); }

  // Waits for every queued and running job to finish.
  void join() { pool_.join(); }

 private:
  std::atomic<bool> abandoned_{false};
  std::shared_ptr<detail::JobLedger> ledger_ = std::make_shared<detail::JobLedger>();
  asio::thread_pool pool_;
};

}  // namespace ovist_runtime
