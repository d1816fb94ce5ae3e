// The log target of the cloud link and its sync: one for every source of its namespace.
#pragma once

#include <string_view>

namespace ovist_recorder::cloud {

inline constexpr std::string_view kTarget = "ovist_recorder::cloud";

}  // namespace ovist_recorder::cloud
