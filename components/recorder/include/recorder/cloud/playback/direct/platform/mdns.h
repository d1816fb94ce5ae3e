// Resolving `.local` host names over multicast DNS (RFC 6762): a resolver made on port 5353,
// searches that report their events as a stream, stopping a search, and shutting down. The
// querier of our own (A and AAAA queries on every interface that is up, beside any mDNS daemon)
// sits behind it, and the tests' scripted twin. Any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "recorder/cloud/playback/direct/platform/interfaces.h"
#include "recorder/net/socket_address.h"
#include "runtime/mpsc.h"
#include "runtime/task.h"

namespace ovist_recorder::cloud::playback::direct {

namespace mdns_event {
struct SearchStarted {};
// The addresses (port 0) one answer gave for the name.
struct AddressesFound {
  std::vector<net::SocketAddress> addresses;
};
struct AddressesRemoved {
  std::vector<net::SocketAddress> addresses;
};
struct SearchTimedOut {};
struct SearchStopped {};
}  // namespace mdns_event
using MdnsEvent = std::variant<mdns_event::SearchStarted, mdns_event::AddressesFound, mdns_event::AddressesRemoved,
                               mdns_event::SearchTimedOut, mdns_event::SearchStopped>;

// The events of one search, ending after it timed out or was stopped.
class MdnsSearch {
 public:
  virtual ~MdnsSearch() = default;
  // The next event; nothing once the stream has ended. One task at a time.
  virtual ovist_runtime::Task<std::optional<MdnsEvent>> next() = 0;
};

class MdnsResolver {
 public:
  virtual ~MdnsResolver() = default;
  // Searches for the fully qualified `name` ("host.local.") for at most `limit`.
  virtual std::expected<std::unique_ptr<MdnsSearch>, std::string> resolve(const std::string& name,
                                                                           std::chrono::milliseconds limit) = 0;
  // Ends the searches for `name` with SearchStopped.
  virtual void stop_resolve(const std::string& name) = 0;
  // Ends every search with SearchStopped and takes no new one.
  virtual void shutdown() = 0;
};

// Makes resolvers on the standard port; a failure carries a text.
class MdnsService {
 public:
  virtual ~MdnsService() = default;
  virtual std::expected<std::shared_ptr<MdnsResolver>, std::string> create() = 0;
};

// The querier of our own on Asio, over `interfaces`, its sockets and timers on `executor`.
std::shared_ptr<MdnsService> asio_mdns(ovist_runtime::Executor executor, std::shared_ptr<InterfaceList> interfaces);

// DNS messages of the querier. A query asks for the A and AAAA records of `name` (id 0, QM).
std::vector<std::uint8_t> mdns_query(std::string_view name);
// The addresses that the A and AAAA records of a response give for `name` (in its answers and
// additional records, compared without regard to ASCII case); records with a TTL of 0 are left
// out. Nothing for a query, a response with an error code or a malformed message.
std::vector<net::SocketAddress> mdns_addresses_for(std::span<const std::uint8_t> message, std::string_view name);

}  // namespace ovist_recorder::cloud::playback::direct
