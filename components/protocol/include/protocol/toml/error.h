// Faults of the TOML layer and of the readers built on it: one message, an optional span, the
// key path from the root, and, once the caller attaches it, the document text to render against.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/toml/value.h"

namespace ovist_protocol::toml {

struct Error {
  std::string message;
  Span span;
  std::vector<std::string> path;
  std::optional<std::string> document;

  // Sets the span when the fault has none yet.
  Error& at(Span s) {
    if (!span.known()) span = s;
    return *this;
  }
  // The rendered form: with a document and a span, the five-line block of `render`; else the
  // message, followed by "in `a.b`" when a key path is known.
  std::string display() const;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message, Span span = Span::none()) {
  return std::unexpected(Error{std::move(message), span, {}, std::nullopt});
}

// The positioned block, each line ending in a line break:
//   TOML parse error at line L, column C
//   <gutter>|
//   L | <line text>
//   <gutter>| <C spaces>^^^
//   <message>
// Columns count characters; a leading byte-order mark is not counted; a trailing CR is dropped.
std::string render(std::string_view document, Span span, std::string_view message);

}  // namespace ovist_protocol::toml
