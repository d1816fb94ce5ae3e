// The log target of the peer legs: one for every source of its namespace.
#pragma once

#include <string_view>

namespace ovist_recorder::orchestrator::peer {

inline constexpr std::string_view kTarget = "ovist_recorder::orchestrator::peer";

}  // namespace ovist_recorder::orchestrator::peer
