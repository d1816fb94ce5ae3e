// Shared pieces of the library tests: a data directory with its lock, a runtime to await
// library operations, a memory keyring, and a second plain SQLite connection to look and poke.
#pragma once

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "recorder/data_dir_lock.h"
#include "recorder/library/library.h"
#include "recorder/platform/secret_key_store.h"
#include "runtime/runtime.h"
#include "temp_dir.h"
#include "memory_secret_key_store.h"

namespace ovist_recorder::testing {

// A plain connection of its own to a library file; it waits up to ten seconds while another
// connection (a running program's) writes.
class RawDb {
 public:
  explicit RawDb(const std::filesystem::path& path) {
    sqlite3_open(path.c_str(), &db_);
    sqlite3_busy_timeout(db_, 10'000);
  }
  ~RawDb() { sqlite3_close_v2(db_); }
  RawDb(const RawDb&) = delete;
  RawDb& operator=(const RawDb&) = delete;

  // Runs a batch; returns SQLite's error text, empty on success.
  std::string exec(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) == SQLITE_OK) return {};
    std::string out = err ? err : "error";
    sqlite3_free(err);
    return out;
  }
  // The first column of the first row as text; nothing without a row or for NULL.
  std::optional<std::string> one(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sqlite3_errmsg(db_) << " in " << sql;
      return std::nullopt;
    }
    std::optional<std::string> out;
    if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_type(st, 0) != SQLITE_NULL)
      out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    return out;
  }
  // Every row's first column, joined with ",".
  std::string column(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sqlite3_errmsg(db_) << " in " << sql;
      return {};
    }
    std::string out;
    while (sqlite3_step(st) == SQLITE_ROW) {
      if (!out.empty()) out += ',';
      const auto* t = sqlite3_column_text(st, 0);
      out += t ? reinterpret_cast<const char*>(t) : "NULL";
    }
    sqlite3_finalize(st);
    return out;
  }
  // Each row's columns joined with "|", the rows with "\n", NULL as "<null>"; SQLite's error text
  // when the statement does not prepare.
  std::string rows(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return sqlite3_errmsg(db_);
    std::string out;
    bool first = true;
    while (sqlite3_step(st) == SQLITE_ROW) {
      if (!first) out += '\n';
      first = false;
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        if (i) out += '|';
        const auto* t = sqlite3_column_text(st, i);
        out += t ? reinterpret_cast<const char*>(t) : "<null>";
      }
    }
    sqlite3_finalize(st);
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
};

class LibraryTest : public ::testing::Test {
 protected:
  std::filesystem::path data_dir() const { return dir_.path(); }
  std::filesystem::path db_path() const { return dir_.path() / "library.sqlite3"; }

  const DataDirLock& lock() {
    if (!lock_) {
      auto l = DataDirLock::acquire(dir_.path());
      EXPECT_TRUE(l.has_value());
      lock_.emplace(std::move(*l));
    }
    return *lock_;
  }
  library::LibraryResult<library::Library> try_open(std::shared_ptr<files::FileOps> ops = nullptr) {
    if (!ops) ops = std::make_shared<files::PosixFileOps>();
    return open_with(keys_, std::move(ops));
  }
  // block_on needs a default-constructible result, which a handle is not.
  library::LibraryResult<library::Library> open_with(std::shared_ptr<platform::SecretKeyStore> keys,
                                                     std::shared_ptr<files::FileOps> ops) {
    auto opened = rt_.block_on([](const DataDirLock& l, std::shared_ptr<platform::SecretKeyStore> k,
                                  std::shared_ptr<files::FileOps> o)
                                   -> ovist_runtime::Task<std::optional<library::LibraryResult<library::Library>>> {
      co_return co_await library::Library::open(l, std::move(k), std::move(o));
    }(lock(), std::move(keys), std::move(ops)));
    return std::move(*opened);
  }
  library::Library open() {
    auto lib = try_open();
    EXPECT_TRUE(lib.has_value()) << (lib ? "" : lib.error().message());
    return std::move(*lib);
  }
  template <class T>
  T wait(ovist_runtime::Task<T> task) {
    return rt_.block_on(std::move(task));
  }

  TempDir dir_;
  ovist_runtime::Runtime rt_{ovist_runtime::RuntimeOptions{.worker_threads = 2, .blocking_threads = 1}};
  std::shared_ptr<platform::MemorySecretKeyStore> keys_ = std::make_shared<platform::MemorySecretKeyStore>();
  std::optional<DataDirLock> lock_;
};

}  // namespace ovist_recorder::testing
