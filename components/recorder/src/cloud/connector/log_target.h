// The log target of the cloud connector: one for every source of its namespace.
#pragma once

#include <string_view>

namespace ovist_recorder::cloud::connector {

inline constexpr std::string_view kTarget = "ovist_recorder::cloud::connector";

}  // namespace ovist_recorder::cloud::connector
