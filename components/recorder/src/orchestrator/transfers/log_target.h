// The log target of transfers: one for every source of its namespace.
#pragma once

#include <string_view>

namespace ovist_recorder::orchestrator::transfers {

inline constexpr std::string_view kTarget = "ovist_recorder::orchestrator::transfers";

}  // namespace ovist_recorder::orchestrator::transfers
