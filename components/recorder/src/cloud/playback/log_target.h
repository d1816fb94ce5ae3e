// The log target of cloud playback: one for every source of its namespace.
#pragma once

#include <string_view>

namespace ovist_recorder::cloud::playback {

inline constexpr std::string_view kTarget = "ovist_recorder::cloud::playback";

}  // namespace ovist_recorder::cloud::playback
