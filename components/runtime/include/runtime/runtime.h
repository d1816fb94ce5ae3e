// The Runtime: N worker threads, each running an io_context of its own (a shard), plus the
// blocking pool. A task stays on the shard it was spawned on, so tasks that hand work to each
// other (a connection's reader, its replies and its writer) do it on one thread without waking
// the others; the load is spread by placing work on shards in turn (`next_shard`, and `spawn`
// here). With one io_context run by every thread, each hand-off woke another thread, and the
// runtime got slower the more threads it had. The program's main creates one, runs its top task
// with block_on, and shuts it down (or lets it go out of scope).
#pragma once

#include "runtime/blocking.h"
#include "runtime/shards.h"
#include "runtime/task.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace ovist_runtime {

struct RuntimeOptions {
  unsigned worker_threads = 0;    // 0: one per core
  unsigned blocking_threads = 0;  // 0: max(4, cores)
};

// Construct, block_on and shut down from one owning thread (main); executor(), spawn() and
// spawn_blocking() from any thread.
class Runtime {
 public:
  explicit Runtime(RuntimeOptions options = {});
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  ~Runtime();

  // The first shard's executor.
  Executor executor() { return shards_.front()->get_executor(); }
  BlockingPool& blocking() { return *pool_; }
  unsigned worker_threads() const { return static_cast<unsigned>(workers_.size()); }

  // Starts `body` on the next shard in turn.
  template <class T>
  JoinHandle<T> spawn(Task<T> body) {
    return ovist_runtime::spawn(next_shard(executor()), std::move(body));
  }
  template <class F>
  auto spawn_blocking(F f) {
    return pool_->spawn(std::move(f));
  }

  // Runs body as a task and waits for it; returns its value or rethrows its exception. Not from
  // a worker thread; not after shutdown.
  template <class T>
  T block_on(Task<T> body) {
    auto fut = asio::co_spawn(asio::make_strand(executor()), std::move(body), asio::use_future);
    return fut.get();
  }

  // Stops the workers, drops every task still alive (their join handles report cancelled),
  // abandons the blocking pool (BlockingPool::abandon) and waits for the blocking work already
  // queued. Idempotent.
  void shutdown();
  // As shutdown, but the blocking work gets at most `grace` once the pool is abandoned: the
  // descriptions of the jobs still running then are returned, and those jobs are left behind
  // with their threads, the pool and the shards, none of which is destroyed (the process is
  // to end at once, without its static destructors: std::_Exit). None when all ended in time,
  // and the shutdown is then shutdown's.
  std::vector<std::string> shutdown_within(std::chrono::nanoseconds grace);

 private:
  // An io_context run by one thread, whose services can be shut down while the other shards
  // still exist: a task destroyed on one shard may wake a waiter on another.
  class Shard : public asio::io_context {
   public:
    Shard() : asio::io_context(1) {}
    using asio::io_context::shutdown;
  };
  std::vector<std::unique_ptr<Shard>> shards_;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> workers_;
  std::unique_ptr<BlockingPool> pool_;
  bool shut_ = false;

  // Stops the workers and abandons the blocking pool: the first steps of every shutdown.
  void stop_workers();
  // The rest, once no blocking job runs.
  void tear_down();
};

}  // namespace ovist_runtime
