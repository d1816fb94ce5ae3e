// The log target of the log tails.
#pragma once

#include <string_view>

namespace ovist_events::sources::logtail {

inline constexpr std::string_view kTarget = "ovist_events::sources::logtail";

}  // namespace ovist_events::sources::logtail
