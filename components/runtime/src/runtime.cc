// Runtime start-up and shutdown order: workers stop, blocking work drains, then the io_context
// is destroyed, which destroys the suspended tasks.
#include "runtime/runtime.h"

#include <algorithm>

namespace ovist_runtime {

namespace {
unsigned cores() { return std::max(1u, std::thread::hardware_concurrency()); }
}  // namespace

Runtime::Runtime(RuntimeOptions options)
    : ctx_storage_(std::in_place, static_cast<int>(options.worker_threads ? options.worker_threads : cores())),
      io_(*ctx_storage_) {
  unsigned n = options.worker_threads ? options.worker_threads : cores();
  unsigned b = options.blocking_threads ? options.blocking_threads : std::max(4u, cores());
  pool_.emplace(b);
  work_.emplace(io_.get_executor());
  workers_.reserve(n);
  try {
    for (unsigned i = 0; i < n; ++i) workers_.emplace_back([this] { io_.run(); });
  } catch (...) {
    // A thread that cannot start: stop the ones running before the error leaves, so the caller
    // can report it rather than the process ending on joinable threads.
    shutdown();
    throw;
  }
}

void Runtime::shutdown() {
  if (shut_) return;
  shut_ = true;
  work_.reset();
  io_.stop();
  for (auto& t : workers_) t.join();
  workers_.clear();
  pool_->join();
  ctx_storage_.reset();  // destroys the tasks still alive
  pool_.reset();
}

}  // namespace ovist_runtime
