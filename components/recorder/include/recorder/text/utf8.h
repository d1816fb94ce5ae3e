// UTF-8 checks for text the recorder reads from files and the environment.
#pragma once

#include <string_view>

namespace ovist_recorder::text {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view bytes);

// Drops Unicode white space (the White_Space property) from both ends. `text` must be valid UTF-8.
std::string_view trim_white_space(std::string_view text);

}  // namespace ovist_recorder::text
