// The API server's task: serves the local API on the bound listener until the stop signal is set
// (or its writer is gone), then stops accepting and lets open connections finish.
#pragma once

#include <expected>
#include <string>

#include <boost/asio/ip/tcp.hpp>

#include "runtime/task.h"
#include "runtime/watch.h"

namespace ovist_recorder::daemon {

// Success, or the server's I/O error text.
ovist_runtime::Task<std::expected<void, std::string>> serve_api(boost::asio::ip::tcp::acceptor listener,
                                                                ovist_runtime::watch::Receiver<bool> stop);

}  // namespace ovist_recorder::daemon
