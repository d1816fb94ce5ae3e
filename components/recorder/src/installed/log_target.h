// The log target of the installed-games list: one for every source of its namespace.
#pragma once

#include <string_view>

namespace ovist_recorder::installed {

inline constexpr std::string_view kTarget = "ovist_recorder::installed";

}  // namespace ovist_recorder::installed
