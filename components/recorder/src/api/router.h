// The local API's answer to one request: the front's decision (admission.h), then the handler of
// the route it admitted. The HTTP session asks it what to do with each request.
#pragma once

#include <variant>

#include "admission.h"
#include "media.h"

namespace ovist_recorder::api {

using RouteOutcome = std::variant<Reply, Upgrade>;

// The reply (or the upgrade) for one request. Never fails.
ovist_runtime::Task<RouteOutcome> route(const ApiState& state, const Request& request);

}  // namespace ovist_recorder::api
