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

// How a transaction's commit reaches the disk. The library runs with `synchronous = NORMAL`: a
// commit is atomic but lies in the write-ahead log unsynced until the next checkpoint, so a power
// cut may take it back. A `synced` commit is on the disk when it returns (`synchronous = FULL`
// for that transaction alone): a record that must outlive a power cut before files go or come,
// such as the switch of a moved copy before its old copy is removed.
enum class Commit { normal, synced };

// One transaction begun with "BEGIN DEFERRED"; rolled back when dropped uncommitted. Move-only.
class Transaction {
 public:
  static LibraryResult<Transaction> begin(Connection& conn, Commit commit = Commit::normal);
  Transaction(Transaction&& o) noexcept : conn_(o.conn_), open_(o.open_), synced_(o.synced_) {
    o.open_ = false;
    o.synced_ = false;
  }
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();

  // Commits; on failure the transaction is rolled back and the error returned.
  LibraryResult<void> commit();

 private:
  Transaction(Connection& conn, bool synced) : conn_(&conn), open_(true), synced_(synced) {}
  void rollback();
  // Back to the library's own mode once a synced transaction has ended.
  void end_synced();
  Connection* conn_;
  bool open_;
  bool synced_;
};

}  // namespace ovist_recorder::library
