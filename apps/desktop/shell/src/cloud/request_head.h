// Reading one HTTP request head on the shell's loopback listeners (the sign-in's callback, the
// media listener): a cap on its size and one deadline for the whole of it, so a silent, endless
// or trickling client holds nothing for long. Runs on the socket's executor.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include <boost/asio/ip/tcp.hpp>

#include "runtime/task.h"
#include "runtime/time.h"

namespace ovist_desktop::cloud {

// The head up to and including its empty line, with whatever came in the same reads after it;
// nothing when the peer went away, the head wasn't whole by `deadline` (set when the connection
// was accepted), or more than `cap` bytes came first.
ovist_runtime::Task<std::optional<std::string>> read_head(boost::asio::ip::tcp::socket& socket, std::size_t cap,
                                                          ovist_runtime::time::Clock::time_point deadline);

}  // namespace ovist_desktop::cloud
