// The local API server: the listener that accepts loopback connections and hands each one to
// an HTTP session of its own strand (which turns into a WebSocket session for /v1/ws). Started
// by the daemon with its bound listener.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include "recorder/config/limits.h"
#include "recorder/api/state.h"
#include "runtime/task.h"

namespace ovist_recorder::api {

// Serves `acceptor` (bound and listening on a loopback address) until the state's shutdown flag
// turns true. Then it accepts no more connections, every WebSocket gets the close 1001 "daemon
// shutting down" with at most 2 s for the close handshake, every HTTP connection ends after the
// reply it is writing, and the task ends; what still runs after 3 s is closed. `limits` guards the
// connections against clients that hold them silently or never read.
ovist_runtime::JoinHandle<void> serve(ApiState state, boost::asio::ip::tcp::acceptor acceptor,
                                      config::ServerLimits limits = {});

}  // namespace ovist_recorder::api
