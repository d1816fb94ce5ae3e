// The log target of the library: one for every source of its namespace.
#pragma once

#include <string_view>

namespace ovist_recorder::library {

inline constexpr std::string_view kTarget = "ovist_recorder::library";

}  // namespace ovist_recorder::library
