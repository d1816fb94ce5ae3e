// The Runtime: one io_context run by N worker threads plus the blocking pool. The program's main
// creates one, runs its top task with block_on, and shuts it down (or lets it go out of scope).
#pragma once

#include "runtime/blocking.h"
#include "runtime/task.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/use_future.hpp>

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
  ~Runtime() { shutdown(); }

  Executor executor() { return io_.get_executor(); }
  BlockingPool& blocking() { return *pool_; }
  unsigned worker_threads() const { return static_cast<unsigned>(workers_.size()); }

  template <class T>
  JoinHandle<T> spawn(Task<T> body) {
    return ovist_runtime::spawn(executor(), std::move(body));
  }
  template <class F>
  auto spawn_blocking(F f) {
    return pool_->spawn(std::move(f));
  }

  // Runs body as a task and waits for it; returns its value or rethrows its exception. Not from
  // a worker thread; not after shutdown.
  template <class T>
  T block_on(Task<T> body) {
    auto fut = asio::co_spawn(asio::make_strand(io_), std::move(body), asio::use_future);
    return fut.get();
  }

  // Stops the workers, drops every task still alive (their join handles report cancelled), and
  // waits for the blocking work already queued. Idempotent.
  void shutdown();

 private:
  std::optional<asio::io_context> ctx_storage_;
  asio::io_context& io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> workers_;
  std::optional<BlockingPool> pool_;
  bool shut_ = false;
};

}  // namespace ovist_runtime
