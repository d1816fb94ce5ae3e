// The WebSocket /v1/ws: the session that runs one connection with its writer, command reader and
// reply tasks (the checks before the upgrade are in ws_upgrade.h). The session and the writer run
// on the connection's strand; the reader and reply tasks talk to them through bounded queues only.
#pragma once

#include <boost/beast/core/tcp_stream.hpp>

#include <optional>
#include <string>

#include "media.h"
#include "recorder/config/limits.h"
#include "runtime/ws_message.h"
#include "ws_upgrade.h"

namespace ovist_recorder::api::ws {

// Runs one connection from its upgrade to its end. `stream`'s executor is the connection's
// strand, and this coroutine runs on it; the caller keeps it alive until the session ends. A
// client with more than the limits' `ws_queued_bytes` of replies waiting behind its write is
// dropped, and so is one that has not taken a message within their `write_stall`. A message past
// the command cap, or a binary one, closes the connection as soon as it is seen to be one, the
// rest of it never read; the listener's `room` bounds what the connections hold of larger
// messages under way.
ovist_runtime::Task<void> session(ApiState state, boost::beast::tcp_stream& stream, Request request,
                                  std::optional<std::string> allow_origin, const config::ServerLimits& limits,
                                  ovist_runtime::ws::MessageRoom& room);

}  // namespace ovist_recorder::api::ws
