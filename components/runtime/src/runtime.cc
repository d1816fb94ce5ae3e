// Runtime start-up and shutdown order: workers stop, blocking work drains, every shard's gate
// closes to wake-ups from other threads, then every shard's suspended tasks are destroyed while
// all shards still exist, then the shards themselves.
#include "runtime/runtime.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>

namespace ovist_runtime {

namespace {

unsigned cores() { return std::max(1u, std::thread::hardware_concurrency()); }

// Registered in every shard of one runtime: the shards in order and the turn for the next one.
class ShardRing : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;
  struct Ring {
    std::vector<Executor> shards;
    std::atomic<std::size_t> turn{0};
  };
  explicit ShardRing(asio::execution_context& ctx) : asio::execution_context::service(ctx) {}

  void set(std::shared_ptr<Ring> ring) { ring_ = std::move(ring); }
  // None once the shard is shut down.
  std::optional<Executor> next() const {
    if (!ring_) return std::nullopt;
    return ring_->shards[ring_->turn.fetch_add(1, std::memory_order_relaxed) % ring_->shards.size()];
  }

 private:
  // Drops the executors (and their references to the shards) before the shards go.
  void shutdown() override { ring_.reset(); }
  std::shared_ptr<Ring> ring_;
};

}  // namespace

Executor next_shard(const Executor& ex) {
  Executor base = detail::base_executor(ex);
  auto& ctx = asio::query(base, asio::execution::context);
  if (!asio::has_service<ShardRing>(ctx)) return base;
  if (auto next = asio::use_service<ShardRing>(ctx).next()) return *next;
  return base;
}

Runtime::Runtime(RuntimeOptions options) {
  const unsigned n = options.worker_threads ? options.worker_threads : cores();
  const unsigned b = options.blocking_threads ? options.blocking_threads : std::max(4u, cores());
  pool_ = std::make_unique<BlockingPool>(b);
  auto ring = std::make_shared<ShardRing::Ring>();
  shards_.reserve(n);
  for (unsigned i = 0; i < n; ++i) {
    shards_.push_back(std::make_unique<Shard>());
    ring->shards.push_back(shards_.back()->get_executor());
    work_.emplace_back(shards_.back()->get_executor());
  }
  for (auto& shard : shards_) asio::make_service<ShardRing>(*shard).set(ring);
  workers_.reserve(n);
  try {
    for (auto& shard : shards_) workers_.emplace_back([s = shard.get()] { s->run(); });
  } catch (...) {
    // A thread that cannot start: stop the ones running before the error leaves, so the caller
    // can report it rather than the process ending on joinable threads.
    shutdown();
    throw;
  }
}

Runtime::~Runtime() { shutdown(); }

void Runtime::stop_workers() {
  work_.clear();
  for (auto& shard : shards_) shard->stop();
  for (auto& t : workers_) t.join();
  workers_.clear();
  // The jobs that wait on the outside and listen for it give up rather than hold the shutdown.
  pool_->abandon();
}

void Runtime::shutdown() {
  if (shut_) return;
  shut_ = true;
  stop_workers();
  pool_->join();
  tear_down();
}

std::vector<std::string> Runtime::shutdown_within(std::chrono::nanoseconds grace) {
  if (shut_) return {};
  shut_ = true;
  stop_workers();
  auto left = pool_->wait_idle_for(grace);
  if (left.empty()) {
    pool_->join();
    tear_down();
    return left;
  }
  // A job still running may yet finish and wake a task of a shard: everything it could reach
  // stays, held where the leak checker sees it kept, for the moment the process has left.
  struct LeftBehind {
    std::vector<std::unique_ptr<BlockingPool>> pools;
    std::vector<std::unique_ptr<Shard>> shards;
  };
  static auto* const left_behind = new LeftBehind;
  static std::mutex left_behind_lock;
  std::lock_guard lk(left_behind_lock);
  left_behind->pools.push_back(std::move(pool_));
  for (auto& shard : shards_) left_behind->shards.push_back(std::move(shard));
  shards_.clear();
  return left;
}

void Runtime::tear_down() {
  // No worker and no blocking job runs now, but a thread of the program's own (an HTTP client's)
  // may still wake a task: once the gates are closed, what it wakes is left to the teardown
  // below, and the wake-ups already posting are waited for.
  for (auto& shard : shards_) detail::WakeGate::of(shard->get_executor()).close();
  // Destroys the tasks still alive, on this thread, every shard's before any shard goes.
  for (auto& shard : shards_) shard->shutdown();
  shards_.clear();
  pool_.reset();
}

}  // namespace ovist_runtime
