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

// How a transaction's commit reaches the disk. The library runs with `synchronous = FULL`: a
// commit, a transaction's or a lone statement's, is on the disk when it returns, so whatever a
// caller answers, publishes or acts on after a write (a file removed, an event sent) outlives a
// power cut. The few writes that need not, and are too frequent to pay a sync each, say so with
// one of the unsynced kinds below: their commit is atomic but lies in the write-ahead log
// unsynced (`synchronous = NORMAL` for that transaction alone) until the next synced commit or
// checkpoint, so a power cut may take it back.
enum class Commit {
  synced,
  // The capture's segment rows and their evictions. The segment journal, synced before a
  // segment counts as sealed (and an eviction's files go), is the record of them: the start-up
  // replay of the journals adds a lost row again, and drops a lost eviction again.
  unsynced_journal_replays,
  // A figure a restart may lose and nothing acts on: a running job's progress, a transfer's
  // bytes so far, a volume's last sighting. The next report or the next start writes it again.
  unsynced_figure,
};

// One transaction begun with "BEGIN DEFERRED"; rolled back when dropped uncommitted. Move-only.
class Transaction {
 public:
  static LibraryResult<Transaction> begin(Connection& conn, Commit commit = Commit::synced);
  Transaction(Transaction&& o) noexcept : conn_(o.conn_), open_(o.open_), unsynced_(o.unsynced_) {
    o.open_ = false;
    o.unsynced_ = false;
  }
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();

  // Commits; on failure the transaction is rolled back and the error returned.
  LibraryResult<void> commit();

 private:
  Transaction(Connection& conn, bool unsynced) : conn_(&conn), open_(true), unsynced_(unsynced) {}
  void rollback();
  // Back to the library's own mode once an unsynced transaction has ended.
  void end_unsynced();
  Connection* conn_;
  bool open_;
  bool unsynced_;
};

}  // namespace ovist_recorder::library
