// The texts of the library's errors, all in one place.
#include "recorder/library/error.h"

#include <fmt/format.h>

namespace ovist_recorder::library {

// Builds the library's errors and turns them into text. Each factory stores a kind with a bare
// detail, and message() puts the kind's wording in front, so details are passed without a prefix.
// Some factories are narrower forms of sqlite, invalid or unstorable and share that kind.
LibraryError LibraryError::sqlite(std::string message) { return {Kind::sqlite, std::move(message)}; }

// Carries the sqlite kind, so only the text tells it from other database errors: index 3 and cause
// "bad" read "database error: Conversion error from type Text at index: 3, bad".
LibraryError LibraryError::conversion(int index, std::string_view cause) {
  return sqlite(fmt::format("Conversion error from type Text at index: {}, {}", index, cause));
}

LibraryError LibraryError::json(std::string message) { return {Kind::json, std::move(message)}; }

LibraryError LibraryError::invalid(std::string text) { return {Kind::invalid, std::move(text)}; }

LibraryError LibraryError::invalid_id(std::string_view stored, std::string_view reason) {
  return invalid(fmt::format("id `{}`: {}", stored, reason));
}

LibraryError LibraryError::invalid_cursor(std::string cursor) {
  return {Kind::invalid_cursor, std::move(cursor)};
}

LibraryError LibraryError::schema_too_new(std::int64_t found, std::int64_t supported) {
  // The detail stays empty because message() words this kind from the two version numbers alone.
  LibraryError e(Kind::schema_too_new, {});
  e.found_ = found;
  e.supported_ = supported;
  return e;
}

LibraryError LibraryError::task(std::string detail) { return {Kind::task, std::move(detail)}; }

LibraryError LibraryError::unstorable(std::string what) { return {Kind::unstorable, std::move(what)}; }

LibraryError LibraryError::path_not_utf8(std::string_view shown) {
  return unstorable(fmt::format("path `{}` is not valid UTF-8", shown));
}

// The limit is the largest signed 64-bit integer, the widest SQLite stores; the unsigned parameter
// lets a larger count be printed unchanged.
LibraryError LibraryError::byte_count_too_large(std::uint64_t bytes) {
  return unstorable(fmt::format("byte count {} is above 9223372036854775807", bytes));
}

std::string LibraryError::message() const {
  switch (kind_) {
    case Kind::sqlite: return fmt::format("database error: {}", detail_);
    case Kind::json: return fmt::format("stored value is not valid JSON: {}", detail_);
    case Kind::invalid: return fmt::format("stored value is invalid: {}", detail_);
    case Kind::invalid_cursor: return fmt::format("invalid cursor `{}`", detail_);
    case Kind::schema_too_new:
      return fmt::format("database schema version {} is newer than this daemon supports ({})", found_, supported_);
    case Kind::task: return fmt::format("database task failed: {}", detail_);
    case Kind::unstorable: return fmt::format("value cannot be stored: {}", detail_);
  }
  // Reached only when kind_ matches no case above.
  return {};
}

}  // namespace ovist_recorder::library
