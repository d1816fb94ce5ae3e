// getaddrinfo for UDP datagram addresses, on the blocking pool.
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "recorder/cloud/playback/direct/platform/host_resolver.h"

namespace ovist_recorder::cloud::playback::direct {
namespace {

std::expected<std::vector<net::SocketAddress>, std::string> getaddrinfo_udp(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_protocol = IPPROTO_UDP;
  addrinfo* found = nullptr;
  const int r = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (r != 0) return std::unexpected(std::string(::gai_strerror(r)));
  std::vector<net::SocketAddress> out;
  for (const addrinfo* a = found; a; a = a->ai_next) {
    if (a->ai_family == AF_INET) {
      sockaddr_in sin{};
      std::memcpy(&sin, a->ai_addr, sizeof sin);
      net::Ipv4SocketAddress v4{.port = ntohs(sin.sin_port)};
      std::memcpy(v4.address.data(), &sin.sin_addr, 4);
      out.emplace_back(v4);
    } else if (a->ai_family == AF_INET6) {
      sockaddr_in6 sin6{};
      std::memcpy(&sin6, a->ai_addr, sizeof sin6);
      net::Ipv6SocketAddress v6{.port = ntohs(sin6.sin6_port), .scope_id = sin6.sin6_scope_id};
      std::memcpy(v6.address.data(), &sin6.sin6_addr, 16);
      out.emplace_back(v6);
    }
  }
  ::freeaddrinfo(found);
  return out;
}

class GetaddrinfoResolver final : public HostResolver {
 public:
  explicit GetaddrinfoResolver(ovist_runtime::BlockingPool& pool) : pool_(pool) {}
  ovist_runtime::Task<std::expected<std::vector<net::SocketAddress>, std::string>> lookup(std::string host,
                                                                                           std::uint16_t port) override {
    auto handle = pool_.spawn([host = std::move(host), port] { return getaddrinfo_udp(host, port); });
    auto joined = co_await handle.join();
    if (!joined) co_return std::unexpected(joined.error().message());
    co_return std::move(*joined);
  }

 private:
  ovist_runtime::BlockingPool& pool_;
};

}  // namespace

std::shared_ptr<HostResolver> system_host_resolver(ovist_runtime::BlockingPool& pool) {
  return std::make_shared<GetaddrinfoResolver>(pool);
}

}  // namespace ovist_recorder::cloud::playback::direct
