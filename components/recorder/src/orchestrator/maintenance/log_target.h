// The log target of maintenance: one for every source of its namespace.
#pragma once

#include <string_view>

namespace ovist_recorder::orchestrator::maintenance {

inline constexpr std::string_view kTarget = "ovist_recorder::orchestrator::maintenance";

}  // namespace ovist_recorder::orchestrator::maintenance
