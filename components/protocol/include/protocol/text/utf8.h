// UTF-8 text: well-formedness, decoding one scalar value at a time, Unicode white space and
// trimming. The one home of these rules for the protocol's checks and the recorder's files,
// environment and command line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ovist_protocol::text {

// One decoded scalar value and the length of its sequence; `length` is 0 when the bytes at the
// position are not a well-formed sequence.
struct Scalar {
  char32_t value = 0;
  std::size_t length = 0;
};

// The sequence that starts at byte `at` (< text.size()): no overlong forms, no surrogates,
// nothing above U+10FFFF.
Scalar scalar_at(std::string_view text, std::size_t at);

// Appends the UTF-8 form of scalar value `cp`.
void append_utf8(std::string& out, char32_t cp);

// Every byte belongs to a well-formed sequence.
bool valid_utf8(std::string_view bytes);

// The White_Space property.
bool is_white_space(char32_t c);

// `text` without Unicode white space at either end. Ill-formed bytes are never white space.
std::string_view trim_white_space(std::string_view text);

// The bytes as text, each byte that starts no well-formed sequence shown as U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace ovist_protocol::text
