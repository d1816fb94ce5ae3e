// The log target of the clip road: one for every source of its namespace.
#pragma once

#include <string_view>

namespace ovist_recorder::orchestrator::clips {

inline constexpr std::string_view kTarget = "ovist_recorder::orchestrator::clips";

}  // namespace ovist_recorder::orchestrator::clips
