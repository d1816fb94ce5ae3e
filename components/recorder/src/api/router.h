// The front of the local API: the route table under /v1, the token guard on every route but the
// health route, the Origin check and CORS, the health route and the fallback. The HTTP session
// asks it what to do with each request.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "media.h"

namespace ovist_recorder::api {

// /v1/ws passed the guard and the upgrade checks: the WebSocket session takes the connection.
struct Upgrade {
  std::optional<std::string> allow_origin;  // the CORS header of the 101 reply
};
using RouteOutcome = std::variant<Reply, Upgrade>;

// The reply (or the upgrade) for one request. Never fails.
ovist_runtime::Task<RouteOutcome> route(const ApiState& state, const Request& request);

// The token the request presents: a bearer token ("Bearer " exactly, trimmed) when the
// Authorization header has one, else the first `token=` of the query, byte for byte.
std::optional<std::string_view> request_token(const Request& request);

// Equality that takes the same time for every token of the expected length.
bool token_matches(std::string_view presented, std::string_view expected);

// A desktop web view origin, or plain HTTP on a loopback host with an optional port 0-65535.
bool origin_allowed(std::string_view origin);

// Header values that are text: visible ASCII, space and tab.
bool is_header_text(std::string_view value);

}  // namespace ovist_recorder::api
