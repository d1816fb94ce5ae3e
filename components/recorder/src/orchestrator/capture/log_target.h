// The log target of the orchestrator's capture: one for every source of its namespace.
#pragma once

#include <string_view>

namespace ovist_recorder::orchestrator::capture {

inline constexpr std::string_view kTarget = "ovist_recorder::orchestrator::capture";

}  // namespace ovist_recorder::orchestrator::capture
