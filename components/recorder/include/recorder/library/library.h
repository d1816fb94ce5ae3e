// The library handle: every library operation reaches the one database connection through
// Library::call, which queues its body for the database worker thread and awaits the result.
// The worker owns the connection and runs bodies one at a time, in arrival order, from a bounded
// queue; a caller waits for room when the queue is full. Add an operation by writing a body
// (a function of Db& returning LibraryResult<R>) and awaiting call(body).
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "recorder/data_dir_lock.h"
#include "runtime/files/file_ops.h"
#include "recorder/library/connection.h"
#include "recorder/library/error.h"
#include "recorder/platform/secret_key_store.h"
#include "runtime/join_error.h"
#include "runtime/notify.h"
#include "runtime/oneshot.h"
#include "runtime/semaphore.h"

namespace ovist_recorder {
namespace files = ovist_runtime::files;
}  // namespace ovist_recorder

namespace ovist_recorder::library {

class TokenProtection;

// Whether writes append change rows, and the wake-up of the task that pushes them. The switch
// is one atomic flag; `wake` keeps at most one pending wake-up. Any thread.
class ChangeLog {
 public:
  bool enabled() const { return enabled_.load(); }
  void set_enabled(bool on) { enabled_.store(on); }
  ovist_runtime::sync::Notify& wake() { return wake_; }

 private:
  std::atomic<bool> enabled_{false};
  ovist_runtime::sync::Notify wake_;
};

// What a body works with, on the worker thread, for the length of the body.
struct Db {
  Connection& conn;
  ChangeLog& changes;
  TokenProtection& tokens;
};

// Room in the worker's queue.
inline constexpr std::size_t kQueueCapacity = 1024;

namespace detail {

// One queued body: run with the worker's Db, or with nullptr when it will never run.
struct Job {
  ovist_runtime::TaskId id;
  ovist_runtime::sync::SemaphorePermit room;
  std::move_only_function<void(Db*)> run;
};

// The database worker: one thread, its queue, and the state its bodies share.
class Worker {
 public:
  // Starts the thread, which opens the library file first and reports the outcome to `opened`.
  Worker(std::filesystem::path data_dir, std::shared_ptr<platform::SecretKeyStore> keys,
         std::shared_ptr<files::FileOps> ops, ovist_runtime::oneshot::Sender<LibraryResult<void>> opened);
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  ~Worker();

  ovist_runtime::sync::Semaphore& room() { return room_; }
  ChangeLog& changes() { return changes_; }
  // Queues the job, or runs it at once as cancelled after shutdown.
  void push(Job job);
  // Cancels every queued body; the running one finishes. Later calls are cancelled too.
  void shutdown();
  std::size_t queued();

 private:
  LibraryResult<void> open();
  void main(ovist_runtime::oneshot::Sender<LibraryResult<void>> opened);

  std::filesystem::path data_dir_;
  std::shared_ptr<platform::SecretKeyStore> keys_;
  std::shared_ptr<files::FileOps> ops_;
  ChangeLog changes_;
  ovist_runtime::sync::Semaphore room_{kQueueCapacity};
  std::optional<Connection> conn_;             // the worker thread only
  std::unique_ptr<TokenProtection> tokens_;    // the worker thread only
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<Job> queue_;  // m_
  bool stopping_ = false;  // m_
  std::thread thread_;
};

// A body's failure to return: a throw is a panic of the job's task id.
LibraryError panicked(ovist_runtime::TaskId id, std::exception_ptr e);
LibraryError cancelled(ovist_runtime::TaskId id);

}  // namespace detail

// Copying is cheap; every copy shares the worker. Any task or thread; the last copy dropped
// stops the worker (after its running body).
class Library {
 public:
  // Opens `library.sqlite3` in the held data directory on a new worker thread. The cloud token
  // key lives in `keys` or, when no Secret Service answers, in `library.key` written through `ops`.
  static ovist_runtime::Task<LibraryResult<Library>> open(const DataDirLock& lock,
                                                          std::shared_ptr<platform::SecretKeyStore> keys,
                                                          std::shared_ptr<files::FileOps> ops);

  // Runs body(Db&) on the worker and returns what it returned; a body that throws or never runs
  // gives `Task` ("task {id} panicked with message \"{}\"" / "task {id} was cancelled"). Nothing
  // happens until the first resumption; once queued the body runs to its end even if the caller
  // stops waiting. A transaction the body leaves open is rolled back.
  template <class F>
  auto call(F body) const -> ovist_runtime::Task<std::invoke_result_t<F&, Db&>> {
    // The worker is taken now, so the awaitable does not depend on this handle's life.
    return run_call(worker_, std::move(body));
  }

  ChangeLog& changes() const { return worker_->changes(); }
  // Cancels the queued bodies and refuses new ones; the running body finishes.
  void shutdown() const { worker_->shutdown(); }
  // Bodies waiting for the worker (not the running one).
  std::size_t queued() const { return worker_->queued(); }

  // `meta` values. `cloud_token` is stored protected and read back in the clear; a plain
  // stored token is re-stored protected by the read that finds it.
  ovist_runtime::Task<LibraryResult<std::optional<std::string>>> meta(std::string key) const;
  // No value deletes the key.
  ovist_runtime::Task<LibraryResult<void>> set_meta(std::string key, std::optional<std::string> value) const;
  // Several keys in one transaction.
  ovist_runtime::Task<LibraryResult<void>> set_meta_values(
      std::vector<std::pair<std::string, std::optional<std::string>>> values) const;

 private:
  explicit Library(std::shared_ptr<detail::Worker> worker) : worker_(std::move(worker)) {}

  template <class F>
  static auto run_call(std::shared_ptr<detail::Worker> worker, F body)
      -> ovist_runtime::Task<std::invoke_result_t<F&, Db&>> {
    using Result = std::invoke_result_t<F&, Db&>;
    auto permit = co_await worker->room().acquire();
    auto [tx, rx] = ovist_runtime::oneshot::channel<Result>();
    const ovist_runtime::TaskId id = ovist_runtime::next_task_id();
    worker->push(detail::Job{id, std::move(permit),
                             [id, body = std::move(body), tx = std::move(tx)](Db* db) mutable {
                               if (!db) {
                                 (void)tx.send(Result(std::unexpected(detail::cancelled(id))));
                                 return;
                               }
                               std::optional<Result> out;
                               try {
                                 out.emplace(body(*db));
                               } catch (...) {
                                 out.emplace(std::unexpected(detail::panicked(id, std::current_exception())));
                               }
                               (void)tx.send(std::move(*out));
                             }});
    auto got = co_await rx.recv();
    if (!got) co_return Result(std::unexpected(detail::cancelled(id)));
    co_return std::move(*got);
  }

  std::shared_ptr<detail::Worker> worker_;
};

}  // namespace ovist_recorder::library
