// Reading one HTTP request head on the shell's loopback listeners (the sign-in's callback, the
// media listener): a cap on its size and a deadline on every read, so a silent or endless client
// holds nothing for long. Runs on the socket's executor.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include <boost/asio/ip/tcp.hpp>

#include "runtime/task.h"

namespace ovist_desktop::cloud {

// The head up to and including its empty line, with whatever came in the same reads after it;
// nothing when the peer went away, idled past `read`, or sent more than `cap` bytes first.
ovist_runtime::Task<std::optional<std::string>> read_head(boost::asio::ip::tcp::socket& socket, std::size_t cap,
                                                          std::chrono::milliseconds read);

}  // namespace ovist_desktop::cloud
