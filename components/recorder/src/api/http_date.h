// HTTP dates (RFC 9110): written as IMF-fixdate, read in any of its three forms (IMF-fixdate,
// the obsolete RFC 850 form and asctime's). Used by file serving for last-modified and the
// if-modified-since / if-unmodified-since conditions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ovist_recorder::api {

// "Sun, 06 Nov 1994 08:49:37 GMT" for seconds since the Unix epoch.
std::string format_http_date(std::int64_t unix_seconds);
// Seconds since the Unix epoch; none for any other text.
std::optional<std::int64_t> parse_http_date(std::string_view text);

}  // namespace ovist_recorder::api
