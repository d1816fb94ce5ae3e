// The system's resolver of host names for STUN servers: getaddrinfo, run on the blocking pool.
// A caller that stops waiting leaves the lookup to finish on its own. Any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "recorder/net/socket_address.h"
#include "runtime/blocking.h"
#include "runtime/task.h"

namespace ovist_recorder::cloud::playback::direct {

class HostResolver {
 public:
  virtual ~HostResolver() = default;
  // The UDP addresses of `host` with `port`, of both families, in the resolver's order; or the
  // resolver's error text.
  virtual ovist_runtime::Task<std::expected<std::vector<net::SocketAddress>, std::string>> lookup(std::string host,
                                                                                                   std::uint16_t port) = 0;
};

std::shared_ptr<HostResolver> system_host_resolver(ovist_runtime::BlockingPool& pool);

}  // namespace ovist_recorder::cloud::playback::direct
