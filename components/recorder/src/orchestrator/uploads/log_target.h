// The log target of the upload queue: one for every source of its namespace.
#pragma once

#include <string_view>

namespace ovist_recorder::orchestrator::uploads {

inline constexpr std::string_view kTarget = "ovist_recorder::orchestrator::uploads";

}  // namespace ovist_recorder::orchestrator::uploads
