// Reading faults of the JSON engine: a message and, when found while reading text, a position.
// Every reader returns these as values; the builders keep each fixed text in one place.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace ovist_protocol::json {

struct Error {
  std::string message;
  std::size_t line = 0;    // 0: no position
  std::size_t column = 0;

  bool has_position() const { return line != 0; }
  // "{message}" or "{message} at line {line} column {column}".
  std::string display() const;
  bool operator==(const Error&) const = default;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected(Error{std::move(message)});
}

// Fault builders; `found` is a value description such as "integer `5`" or "map".
namespace fault {
Error missing_field(std::string_view name);
Error duplicate_field(std::string_view name);
Error invalid_length(std::size_t count, std::string_view expected);
Error invalid_type(std::string_view found, std::string_view expected);
Error invalid_value(std::string_view found, std::string_view expected);
// "unknown variant `{name}`, expected {list of names}"
Error unknown_variant(std::string_view name, const std::string_view* names, std::size_t count);
Error custom(std::string message);
// Outside input for a quote in a fault text: whole characters only (a byte that starts none is
// shown as \xNN), the first 256 of them, then "…".
std::string input(std::string_view text);
// A value that would take more memory than its buffer budget of `limit` bytes.
Error too_large_to_buffer(std::size_t limit);
// The expectation list of an unknown name: "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_names(const std::string_view* names, std::size_t count);
}  // namespace fault

}  // namespace ovist_protocol::json
