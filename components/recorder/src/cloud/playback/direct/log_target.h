// The log target of direct playback: one for every source of its namespace.
#pragma once

#include <string_view>

namespace ovist_recorder::cloud::playback::direct {

inline constexpr std::string_view kTarget = "ovist_recorder::cloud::playback::direct";

}  // namespace ovist_recorder::cloud::playback::direct
