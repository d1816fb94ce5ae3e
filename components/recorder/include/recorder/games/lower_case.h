// Full Unicode lower-casing of UTF-8 text; ill-formed bytes become U+FFFD first.
#pragma once

#include <string>
#include <string_view>

namespace ovist_recorder::games {

std::string lower_case(std::string_view text);

}  // namespace ovist_recorder::games
