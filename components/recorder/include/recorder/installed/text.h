// Text rules of the installed-games code: full Unicode lower-casing, ASCII case folding, trimming
// and the text of a path. Pure; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ovist_recorder::installed::text {

// Full Unicode lower-casing of UTF-8 text; ill-formed bytes become U+FFFD first.
std::string lower(std::string_view text);
std::string lower_ascii(std::string_view text);
bool iequals_ascii(std::string_view a, std::string_view b);
bool iends_with_ascii(std::string_view text, std::string_view suffix);
// Unicode white space removed at both ends.
std::string trim(std::string_view text);
// The path's bytes as text, ill-formed sequences as U+FFFD.
std::string path_text(const std::filesystem::path& path);
// The pieces between characters that are neither alphabetic nor numeric (Unicode); no empty ones.
std::vector<std::string> alnum_words(std::string_view text);
// Every trailing "\" and "/" removed.
std::string_view strip_trailing_separators(std::string_view text);
// An unsigned 32-bit decimal: digits with an optional leading "+", nothing else.
bool parse_u32(std::string_view text, std::uint32_t& out);
bool parse_u64(std::string_view text, std::uint64_t& out);

}  // namespace ovist_recorder::installed::text
