// Opening the library file as a plain file name (URI handling off), batches, and transactions.
#include "recorder/library/connection.h"

#include <sqlite3.h>

#include <mutex>
#include <string>

#include "recorder/library/sql.h"
#include "protocol/text/utf8.h"

namespace ovist_recorder::library {
namespace {

// URI file names are switched off for the process before SQLite initialises, so no file name
// can carry query parameters (vfs=, mode=, ...) into the open.
void configure_sqlite_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    sqlite3_config(SQLITE_CONFIG_URI, 0);
    sqlite3_initialize();
  });
}

}  // namespace

LibraryResult<Connection> Connection::open_file(const std::filesystem::path& path) {
  configure_sqlite_once();
  const std::string name = path.string();
  if (!ovist_protocol::text::valid_utf8(name)) return std::unexpected(LibraryError::path_not_utf8(sql::escape_bytes(name)));
  if (name.find('\0') != std::string::npos)
    return std::unexpected(LibraryError::sqlite("path contains a NUL character"));
  // A relative name could begin with "file:"; an absolute one never does.
  const std::string absolute = path.is_absolute() ? name : std::filesystem::absolute(path).string();
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(absolute.c_str(), &db,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    return std::unexpected(LibraryError::sqlite(std::move(message)));
  }
  sqlite3_extended_result_codes(db, 0);
  return Connection(db);
}

Connection::Connection(Connection&& o) noexcept : db_(o.db_) { o.db_ = nullptr; }

Connection& Connection::operator=(Connection&& o) noexcept {
  if (this != &o) {
    if (db_) sqlite3_close_v2(db_);
    db_ = o.db_;
    o.db_ = nullptr;
  }
  return *this;
}

Connection::~Connection() {
  if (db_) sqlite3_close_v2(db_);
}

LibraryResult<void> Connection::exec(std::string_view sql) {
  const std::string text(sql);
  char* err = nullptr;
  if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string message = err ? err : sqlite3_errmsg(db_);
    sqlite3_free(err);
    return std::unexpected(LibraryError::sqlite(std::move(message)));
  }
  return {};
}

LibraryResult<sql::Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return std::unexpected(last_error());
  }
  return sql::Statement(db_, stmt);
}

bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

long long Connection::changes() const { return sqlite3_changes64(db_); }

LibraryError Connection::last_error() const { return LibraryError::sqlite(sqlite3_errmsg(db_)); }

LibraryResult<Transaction> Transaction::begin(Connection& conn, Commit commit) {
  // SQLite refuses to change the mode inside a transaction: it is set before and put back after.
  const bool unsynced = commit != Commit::synced;
  if (unsynced)
    if (auto r = conn.exec("PRAGMA synchronous = NORMAL"); !r) return std::unexpected(std::move(r.error()));
  if (auto r = conn.exec("BEGIN DEFERRED"); !r) {
    if (unsynced) (void)conn.exec("PRAGMA synchronous = FULL");
    return std::unexpected(std::move(r.error()));
  }
  return Transaction(conn, unsynced);
}

Transaction::~Transaction() {
  if (open_) rollback();
}

void Transaction::rollback() {
  open_ = false;
  if (conn_->in_transaction()) (void)conn_->exec("ROLLBACK");
  end_unsynced();
}

void Transaction::end_unsynced() {
  if (!unsynced_) return;
  unsynced_ = false;
  (void)conn_->exec("PRAGMA synchronous = FULL");
}

LibraryResult<void> Transaction::commit() {
  auto r = conn_->exec("COMMIT");
  if (!r) {
    rollback();
    return r;
  }
  open_ = false;
  // A commit that did not take effect leaves the transaction open.
  if (conn_->in_transaction()) (void)conn_->exec("ROLLBACK");
  end_unsynced();
  return {};
}

}  // namespace ovist_recorder::library
