// The log target of volumes: one for every source of its namespace.
#pragma once

#include <string_view>

namespace ovist_recorder::orchestrator::volume_upkeep {

inline constexpr std::string_view kTarget = "ovist_recorder::orchestrator::volumes";

}  // namespace ovist_recorder::orchestrator::volume_upkeep
