// The one error of every library routine: a kind callers branch on, with its fixed text. Each
// library failure reaches a client of the local API as the command error `from_library` makes.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>


namespace ovist_recorder::library {

// A value type; any thread.
class LibraryError {
 public:
  enum class Kind { sqlite, json, invalid, invalid_cursor, schema_too_new, task, unstorable };

  // SQLite's or the database layer's own message.
  static LibraryError sqlite(std::string message);
  // A stored column text that does not convert: "Conversion error from type Text at index: {i}, {cause}".
  static LibraryError conversion(int index, std::string_view cause);
  // The JSON writer's (or, for a stored settings document, the reader's) message.
  static LibraryError json(std::string message);
  static LibraryError invalid(std::string text);
  static LibraryError invalid_id(std::string_view stored, std::string_view reason);
  static LibraryError invalid_cursor(std::string cursor);
  static LibraryError schema_too_new(std::int64_t found, std::int64_t supported);
  // The worker's description of a body that threw or never ran.
  static LibraryError task(std::string detail);
  // A value that a column cannot hold faithfully.
  static LibraryError unstorable(std::string what);
  static LibraryError path_not_utf8(std::string_view shown);
  static LibraryError byte_count_too_large(std::uint64_t bytes);

  Kind kind() const { return kind_; }
  // The carried text (the cursor for invalid_cursor); empty for schema_too_new.
  const std::string& detail() const { return detail_; }
  std::int64_t found() const { return found_; }
  std::int64_t supported() const { return supported_; }

  // The display text, such as "database error: no such table: clips".
  std::string message() const;

  bool operator==(const LibraryError&) const = default;

 private:
  LibraryError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
  std::int64_t found_ = 0;
  std::int64_t supported_ = 0;
};

template <class T>
using LibraryResult = std::expected<T, LibraryError>;

}  // namespace ovist_recorder::library
