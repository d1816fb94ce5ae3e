// The log target of the upload worker: one for every source of its namespace.
#pragma once

#include <string_view>

namespace ovist_recorder::cloud::upload::worker {

inline constexpr std::string_view kTarget = "ovist_recorder::cloud::upload::worker";

}  // namespace ovist_recorder::cloud::upload::worker
