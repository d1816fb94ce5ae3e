// Trimming of white space (ASCII and the Unicode spaces) at both ends of UTF-8 text.
#pragma once

#include <string_view>

namespace ovist_protocol::hotkeys {

std::string_view trim_white_space(std::string_view text);

}  // namespace ovist_protocol::hotkeys
