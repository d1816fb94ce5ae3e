// The front of the local API: the route table under /v1, the token guard on every route but the
// health route, the Origin check and CORS, the health route and the fallback. It decides what
// becomes of a request before any route's handler runs, from the request and the token alone.
// Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "media.h"

namespace ovist_recorder::api {

enum class RouteId {
  ws,
  clip_file,
  clip_thumbnail,
  session_segment,
  session_filmstrip,
  session_peaks,
  session_storyboard,
  session_poster,
  clip_filmstrip,
  clip_storyboard,
  clip_peaks,
  game_icon,
  program_icon,
  audio_test_file,
  health,
};

// /v1/ws passed the guard and the upgrade checks: the WebSocket session takes the connection.
struct Upgrade {
  std::optional<std::string> allow_origin;  // the CORS header of the 101 reply
};

// A guarded route whose token matched: its handler runs on the decoded path parameters, and its
// reply gets the CORS headers of `allow_origin`.
struct Dispatch {
  RouteId route = RouteId::health;
  std::vector<std::string> params;
  std::optional<std::string> allow_origin;
};

// A reply of the front's own (with its CORS headers), the upgrade, or a handler to run.
using Admission = std::variant<Reply, Upgrade, Dispatch>;

// What becomes of `request` when the recorder's token is `token`.
Admission admit(std::string_view token, const Request& request);

// The CORS headers of every reply but the preflight's: the allowed origin when there is one.
void add_cors_headers(Reply& reply, const std::optional<std::string>& allow_origin);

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
