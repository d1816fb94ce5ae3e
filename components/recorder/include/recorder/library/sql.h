// Statements and column encodings: the binders are the only way values reach a statement (a path
// must be valid UTF-8 and a byte count must fit a signed column, else `Unstorable`), and the
// column readers turn stored text back into ids and records without partial results.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/id.h"
#include "protocol/json.h"
#include "protocol/quantities.h"
#include "protocol/uuid.h"
#include "recorder/library/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace ovist_recorder::library::sql {

// A prepared statement; parameters count from 1, result columns from 0. Move-only; the
// connection's thread.
class Statement {
 public:
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  Statement(Statement&& o) noexcept : db_(o.db_), stmt_(o.stmt_) { o.stmt_ = nullptr; }
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  ~Statement();

  // Steps once: true when a row is ready, false when the statement is done.
  LibraryResult<bool> step();
  // Steps to the end, ignoring rows.
  LibraryResult<void> run();
  // Ready to run again with new parameters: a routine that runs one statement per item of a
  // list prepares it once.
  void reset();

  sqlite3_stmt* raw() const { return stmt_; }
  LibraryError error() const;

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_;
};

// Binders: text, integers, booleans, NULL, ids, paths and byte counts.
LibraryResult<void> bind(Statement& st, int index, std::string_view text);
LibraryResult<void> bind(Statement& st, int index, const char* text);
LibraryResult<void> bind(Statement& st, int index, const std::string& text);
LibraryResult<void> bind(Statement& st, int index, std::int64_t value);
LibraryResult<void> bind(Statement& st, int index, bool value);
LibraryResult<void> bind(Statement& st, int index, double value);
LibraryResult<void> bind(Statement& st, int index, std::nullopt_t);
LibraryResult<void> bind(Statement& st, int index, ovist_protocol::UnixMillis at);
LibraryResult<void> bind(Statement& st, int index, ovist_protocol::MediaTime at);
LibraryResult<void> bind(Statement& st, int index, const ovist_protocol::Uuid& id);
// `Unstorable` "path `{}` is not valid UTF-8" (bad bytes shown as \xNN).
LibraryResult<void> bind(Statement& st, int index, const std::filesystem::path& path);
// `Unstorable` "byte count {} is above 9223372036854775807".
LibraryResult<void> bind(Statement& st, int index, ovist_protocol::Bytes bytes);
// No silent narrowing of unsigned or other integer widths.
template <class I>
  requires std::is_integral_v<I> && (!std::is_same_v<I, std::int64_t>) && (!std::is_same_v<I, bool>)
LibraryResult<void> bind(Statement& st, int index, I value) = delete;
template <class Tag>
LibraryResult<void> bind(Statement& st, int index, const ovist_protocol::Id<Tag>& id) {
  return ::ovist_recorder::library::sql::bind(st, index, id.uuid);
}
template <class T>
LibraryResult<void> bind(Statement& st, int index, const std::optional<T>& value) {
  if (!value) return ::ovist_recorder::library::sql::bind(st, index, std::nullopt);
  return ::ovist_recorder::library::sql::bind(st, index, *value);
}

// Binds every argument in order, from ?1.
template <class... A>
LibraryResult<void> bind_all(Statement& st, const A&... args) {
  LibraryResult<void> r;
  int i = 0;
  ((r = r ? ::ovist_recorder::library::sql::bind(st, ++i, args) : r), ...);
  return r;
}

// Column readers: a NULL or a value of another storage class fails with the column-type error
// "Invalid column type {found} at index: {i}, name: {name}".
bool is_null(const Statement& st, int index);
LibraryResult<std::int64_t> int_column(const Statement& st, int index);
LibraryResult<std::optional<std::int64_t>> int_column_opt(const Statement& st, int index);
// A size in bytes: a negative integer (a damaged row) fails with "Integer {v} out of range at
// index {i}", as a number too large for its kind does; it never reads as 18 exabytes.
LibraryResult<std::uint64_t> size_column(const Statement& st, int index);
LibraryResult<std::optional<std::uint64_t>> size_column_opt(const Statement& st, int index);
// An integer or a real column as a double.
LibraryResult<double> real_column(const Statement& st, int index);
LibraryResult<std::string> text_column(const Statement& st, int index);
LibraryResult<std::optional<std::string>> text_column_opt(const Statement& st, int index);
// Text parsed as a UUID; no UUID gives the conversion failure with the parser's reason.
LibraryResult<ovist_protocol::Uuid> uuid_column(const Statement& st, int index);

// A record as compact JSON text for a column.
template <class T>
LibraryResult<std::string> to_json_text(const T& record) {
  return ovist_protocol::json::to_json(record);
}
// A whole JSON text column as a record; text that does not read gives the conversion failure.
template <class T>
LibraryResult<T> from_json_text(const Statement& st, int index) {
  auto text = text_column(st, index);
  if (!text) return std::unexpected(std::move(text.error()));
  auto v = ovist_protocol::json::from_json<T>(*text);
  if (!v) return std::unexpected(LibraryError::conversion(index, v.error().display()));
  return std::move(*v);
}
template <class T>
LibraryResult<std::optional<T>> from_json_text_opt(const Statement& st, int index) {
  if (is_null(st, index)) return std::optional<T>();
  auto v = from_json_text<T>(st, index);
  if (!v) return std::unexpected(std::move(v.error()));
  return std::optional<T>(std::move(*v));
}

// How a path's bytes are shown in an error: valid UTF-8 as it is, other bytes as \xNN.
std::string escape_bytes(std::string_view bytes);

}  // namespace ovist_recorder::library::sql

namespace ovist_recorder::library {

// Id text already read from a row; no UUID gives `Invalid` "id `{}`: {}".
LibraryResult<ovist_protocol::Uuid> parse_id(std::string_view text);

}  // namespace ovist_recorder::library
