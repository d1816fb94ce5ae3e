// UTF-8 helpers of the settings checks: blank texts and character counts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ovist_protocol::settings {

// The text's scalar values; an ill-formed byte reads as U+FFFD.
std::vector<char32_t> decode_utf8(std::string_view text);
// Empty once Unicode white space is trimmed.
bool is_blank(std::string_view text);
// ASCII letters lowered; every other byte kept.
std::string ascii_lower(std::string_view text);

}  // namespace ovist_protocol::settings
