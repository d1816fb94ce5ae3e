// The log target of the orchestrator's derivatives: one for every source of its namespace.
#pragma once

#include <string_view>

namespace ovist_recorder::orchestrator::derivative_runs {

inline constexpr std::string_view kTarget = "ovist_recorder::orchestrator::derivatives";

}  // namespace ovist_recorder::orchestrator::derivative_runs
