// UTF-8 helpers of the settings checks: white space trimming and character counts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ovist_protocol::settings {

// The text's scalar values; an ill-formed byte reads as U+FFFD.
std::vector<char32_t> decode_utf8(std::string_view text);
// Unicode White_Space.
bool is_unicode_space(char32_t c);
// `text` without leading and trailing Unicode white space.
std::string_view trim_unicode(std::string_view text);
// Empty once Unicode white space is trimmed.
bool is_blank(std::string_view text);
// `bytes` as UTF-8, each ill-formed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// ASCII letters lowered; every other byte kept.
std::string ascii_lower(std::string_view text);

}  // namespace ovist_protocol::settings
