// Number and text forms shared by the writer and the fault texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ovist_protocol::json {

// Shortest form that reads back to the same value; whole numbers keep ".0"; not finite: "null".
void append_f64(std::string& out, double v);
void append_f32(std::string& out, float v);
std::string format_f64(double v);
// Digits `d` (no leading zero) times 10^(k - len + 1) as plain decimal, ".0" for whole numbers.
void append_plain_decimal(std::string& out, std::string_view d, int k);

// A JSON string with the writer's escapes.
void append_json_string(std::string& out, std::string_view s);

// The length of the well-formed UTF-8 character at s[i] (1 for ASCII), or 0 when none starts there.
std::size_t utf8_length(std::string_view s, std::size_t i);

// Outside input quoted in a fault text keeps at most this many characters, then "…".
inline constexpr std::size_t kQuotedCharacters = 256;
// The bytes of the first kQuotedCharacters characters of `s` (a byte that starts none counts one).
std::size_t clipped_length(std::string_view s);

// Value descriptions of fault texts.
std::string describe_integer(std::uint64_t v);
std::string describe_integer(std::int64_t v);
std::string describe_float(double v);
std::string describe_string(std::string_view s);   // string "…" with debug escapes, cut as above
std::string debug_quoted(std::string_view s);      // "…" with debug escapes

}  // namespace ovist_protocol::json
