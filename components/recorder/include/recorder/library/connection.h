// The library's one SQLite connection and the transactions on it. The database worker thread
// owns it: nothing else touches a Connection, so it needs no lock of its own.
#pragma once

#include <filesystem>
#include <string_view>

#include "recorder/library/error.h"

struct sqlite3;

namespace ovist_recorder::library {

namespace sql {
class Statement;
}

// Move-only; one thread.
class Connection {
 public:
  // Opens (creating when missing) the file read-write, the name taken as a plain file name.
  static LibraryResult<Connection> open_file(const std::filesystem::path& path);

  Connection(Connection&& o) noexcept;
  Connection& operator=(Connection&& o) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Runs a batch of statements with no parameters.
  LibraryResult<void> exec(std::string_view sql);
  // Prepares one statement; preparing is cheap, so routines prepare each run.
  LibraryResult<sql::Statement> prepare(std::string_view sql);
  // True while a transaction is open.
  bool in_transaction() const;
  // Rows changed by the last INSERT, UPDATE or DELETE.
  long long changes() const;

  // SQLite's current error text as a library error.
  LibraryError last_error() const;
  sqlite3* raw() const { return db_; }

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

// One transaction begun with "BEGIN DEFERRED"; rolled back when dropped uncommitted. Move-only.
class Transaction {
 public:
  static LibraryResult<Transaction> begin(Connection& conn);
  Transaction(Transaction&& o) noexcept : conn_(o.conn_), open_(o.open_) { o.open_ = false; }
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();

  // Commits; on failure the transaction is rolled back and the error returned.
  LibraryResult<void> commit();

 private:
  explicit Transaction(Connection& conn) : conn_(&conn), open_(true) {}
  void rollback();
  Connection* conn_;
  bool open_;
};

}  // namespace ovist_recorder::library
