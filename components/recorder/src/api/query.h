// Pieces of a request target: the query, percent-decoding of path segments and values, and the
// time window of the session strip index routes.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/quantities.h"

namespace ovist_recorder::api {

// The text after the first `?`, or none.
std::optional<std::string_view> query_of(std::string_view target);
// The path before any `?`.
std::string_view path_of(std::string_view target);

// `%XX` escapes decoded; none for a broken escape or a result that is not UTF-8.
std::optional<std::string> percent_decode(std::string_view text);

struct Window {
  std::optional<ovist_protocol::MediaTime> from;
  std::optional<ovist_protocol::MediaTime> to;
};

// `from` and `to` of the query, each at most once, each a signed 64-bit decimal number with an
// optional sign; other parameters are ignored. The error is the plain-text reason.
std::expected<Window, std::string> read_window(std::string_view target);

}  // namespace ovist_recorder::api
