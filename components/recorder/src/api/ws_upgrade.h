// The checks a /v1/ws request passes before the WebSocket session takes its connection.
#pragma once

#include <optional>

#include "media.h"

namespace ovist_recorder::api::ws {

// The refusal of a request that is no valid WebSocket upgrade, or whose Origin is refused;
// none when the connection may be upgraded.
std::optional<Reply> upgrade_refusal(const Request& request);

}  // namespace ovist_recorder::api::ws
