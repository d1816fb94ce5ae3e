// The database worker thread and the `meta` operations of the handle.
#include "recorder/library/library.h"

#include <pthread.h>

#include "recorder/data_dir.h"
#include "recorder/library/open.h"
#include "recorder/library/sql.h"
#include "runtime/log.h"
#include "token_protection.h"
#include "library/log_target.h"

namespace ovist_recorder::library {
namespace {

// Runs the library's database work on one thread that owns the connection. Calls become jobs in a
// queue, and the thread takes them one at a time, in order, lending each the connection, the
// change record and the token protection. Library::open waits for the thread's report on opening
// the database before it gives out a handle. Once the worker is stopping, jobs that have not
// started are run with a null database instead. The meta operations at the end go through the same
// queue and keep the value under this key protected.
constexpr std::string_view kCloudToken = "cloud_token";

}  // namespace

namespace detail {

LibraryError panicked(ovist_runtime::TaskId id, std::exception_ptr e) {
  std::string what = "unknown exception";
  try {
    // An exception_ptr can only be looked into by throwing it again; anything not derived from
    // std::exception keeps the text "unknown exception".
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    what = ex.what();
  } catch (...) {
  }
  return LibraryError::task(ovist_runtime::JoinError::panic(id, std::move(what)).message());
}

LibraryError cancelled(ovist_runtime::TaskId id) {
  return LibraryError::task(ovist_runtime::JoinError::cancelled(id).message());
}

Worker::Worker(std::filesystem::path data_dir, std::shared_ptr<platform::SecretKeyStore> keys,
               std::shared_ptr<files::FileOps> ops, ovist_runtime::oneshot::Sender<LibraryResult<void>> opened)
    : data_dir_(std::move(data_dir)), keys_(std::move(keys)), ops_(std::move(ops)) {
  // Made before the thread starts, since main reads the members through this.
  tokens_ = std::make_unique<TokenProtection>(data_dir_, keys_, ops_);
  thread_ = std::thread([this, opened = std::move(opened)]() mutable { main(std::move(opened)); });
}

Worker::~Worker() {
  // Must come before the join: without stopping_ set, an idle thread would wait on the condition
  // variable for good.
  shutdown();
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

void Worker::push(Job job) {
  {
    // Checking stopping_ under the lock that shutdown takes means a job is either queued before
    // the swap there or refused here, so none is left behind in the queue.
    std::lock_guard lk(m_);
    if (!stopping_) {
      queue_.push_back(std::move(job));
      cv_.notify_one();
      return;
    }
  }
  // Outside the lock, because a job that called back into the worker would otherwise block on a
  // mutex its own thread holds.
  job.run(nullptr);
}

// With one job running and three queued, the running one finishes and the three are run with null.
// A second call finds the queue empty and does nothing more.
void Worker::shutdown() {
  std::deque<Job> dropped;
  {
    std::lock_guard lk(m_);
    stopping_ = true;
    dropped.swap(queue_);
    cv_.notify_all();
  }
  for (auto& job : dropped) job.run(nullptr);
}

// Counts waiting jobs only; the one being run has already left the queue.
std::size_t Worker::queued() {
  std::lock_guard lk(m_);
  return queue_.size();
}

LibraryResult<void> Worker::open() {
  auto conn = open_blocking(data_dir::library_path(data_dir_), *ops_);
  if (!conn) return std::unexpected(std::move(conn.error()));
  conn_.emplace(std::move(*conn));
  return {};
}

void Worker::main(ovist_runtime::oneshot::Sender<LibraryResult<void>> opened) {
  // Linux refuses thread names longer than 15 characters; this one has 10.
  pthread_setname_np(pthread_self(), "library-db");
  auto ready = open();
  const bool ok = ready.has_value();
  (void)opened.send(std::move(ready));
  if (!ok) {
    // Without a connection no job can be served, so those already queued and those still to come
    // are turned away rather than left waiting.
    shutdown();
    return;
  }
  for (;;) {
    std::optional<Job> job;
    {
      std::unique_lock lk(m_);
      cv_.wait(lk, [&] { return stopping_ || !queue_.empty(); });
      // The wait ends with an empty queue only when stopping_ is set.
      if (queue_.empty()) break;  // stopping
      job.emplace(std::move(queue_.front()));
      queue_.pop_front();
    }
    Db db{*conn_, changes_, *tokens_};
    // Run without the lock, so push and shutdown never wait for a slow query.
    job->run(&db);
    // A failed write must never swallow the writes after it.
    if (conn_->in_transaction()) {
      (void)conn_->exec("ROLLBACK");
      // Reached when a job returned between its BEGIN and its COMMIT, as an early error return
      // can; SQLite does not nest BEGIN, so the next job's transaction would fail.
      OVIST_LOG_WARN(kTarget, "rolled back a transaction left open");
    }
  }
}

}  // namespace detail

ovist_runtime::Task<LibraryResult<Library>> Library::open(const DataDirLock& lock,
                                                          std::shared_ptr<platform::SecretKeyStore> keys,
                                                          std::shared_ptr<files::FileOps> ops) {
  auto [tx, rx] = ovist_runtime::oneshot::channel<LibraryResult<void>>();
  auto worker = std::make_shared<detail::Worker>(lock.data_dir(), std::move(keys), std::move(ops), std::move(tx));
  auto opened = co_await rx.recv();
  // The outer result is empty when the sender went away without sending; the inner one carries the
  // error from opening the database.
  if (!opened) co_return std::unexpected(LibraryError::task("the database worker stopped before it opened the library"));
  if (!*opened) co_return std::unexpected(std::move(opened->error()));
  co_return Library(std::move(worker));
}

namespace {

// A device id that cannot be read counts as none, so token handling goes on without it.
std::optional<ovist_protocol::DeviceId> known_device(Connection& conn) {
  auto id = device_id(conn);
  if (!id) return std::nullopt;
  return *id;
}

// No value deletes the key, while an empty string is stored as a value.
LibraryResult<void> write_meta(Connection& conn, std::string_view key, const std::optional<std::string>& value) {
  auto st = value ? conn.prepare("INSERT INTO meta (key, value) VALUES (?1, ?2) ON CONFLICT (key) DO UPDATE SET value = excluded.value")
                  : conn.prepare("DELETE FROM meta WHERE key = ?1");
  if (!st) return std::unexpected(std::move(st.error()));
  auto bound = value ? sql::bind_all(*st, key, *value) : sql::bind_all(*st, key);
  if (!bound) return bound;
  return st->run();
}

// The value as it is stored: a cloud token protected, anything else as given.
LibraryResult<std::optional<std::string>> stored_form(Db& db, std::string_view key, std::optional<std::string> value) {
  if (key != kCloudToken || !value) return value;
  auto sealed = db.tokens.protect(known_device(db.conn), key, *value);
  if (!sealed) return std::unexpected(std::move(sealed.error()));
  return std::optional<std::string>(std::move(*sealed));
}

}  // namespace

ovist_runtime::Task<LibraryResult<std::optional<std::string>>> Library::meta(std::string key) const {
  return call([key = std::move(key)](Db& db) -> LibraryResult<std::optional<std::string>> {
    auto stored = read_meta(db.conn, key);
    // A read error, an absent key and every key but the token return here as they are.
    if (!stored || !*stored || key != kCloudToken) return stored;
    const auto device = known_device(db.conn);
    auto read = db.tokens.unprotect(device, key, **stored);
    if (!read.was_clear) return std::move(read.plain);
    // An old plain value: store it protected, and push the plain page out of the log file.
    auto sealed = db.tokens.protect(device, key, **stored);
    // Failing to protect does not fail the read: the caller gets the token, the row stays
    // unchanged, and the next read tries again.
    if (!sealed) {
      OVIST_LOG_WARN(kTarget, "cannot protect the stored cloud token", {"err", sealed.error().message()});
      return std::move(read.plain);
    }
    if (auto w = write_meta(db.conn, key, *sealed); !w) return std::unexpected(std::move(w.error()));
    (void)db.conn.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    OVIST_LOG_WARN(kTarget, "cloud token was stored in the clear; it is now stored protected");
    return std::move(read.plain);
  });
}

ovist_runtime::Task<LibraryResult<void>> Library::set_meta(std::string key, std::optional<std::string> value) const {
  return call([key = std::move(key), value = std::move(value)](Db& db) mutable -> LibraryResult<void> {
    // A token that cannot be protected returns here, before the write, so the earlier value stays.
    auto stored = stored_form(db, key, std::move(value));
    if (!stored) return std::unexpected(std::move(stored.error()));
    return write_meta(db.conn, key, *stored);
  });
}

ovist_runtime::Task<LibraryResult<void>> Library::set_meta_values(
    std::vector<std::pair<std::string, std::optional<std::string>>> values) const {
  return call([values = std::move(values)](Db& db) mutable -> LibraryResult<void> {
    // Protect first, so a token that cannot be protected writes nothing at all.
    for (auto& [key, value] : values) {
      auto stored = stored_form(db, key, std::move(value));
      if (!stored) return std::unexpected(std::move(stored.error()));
      value = std::move(*stored);
    }
    // The keys change together: if the second of three writes fails, the return skips the commit
    // and the first is not kept either.
    auto tx = Transaction::begin(db.conn);
    if (!tx) return std::unexpected(std::move(tx.error()));
    for (const auto& [key, value] : values)
      if (auto w = write_meta(db.conn, key, value); !w) return w;
    return tx->commit();
  });
}

}  // namespace ovist_recorder::library
