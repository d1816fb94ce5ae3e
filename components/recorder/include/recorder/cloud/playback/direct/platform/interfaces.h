// The system's network interfaces with their addresses and states: getifaddrs on Linux, and a
// fixed list for tests. Any thread.
#pragma once

#include <atomic>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "recorder/net/socket_address.h"
#include "runtime/files/io_error.h"

namespace ovist_recorder::cloud::playback::direct {

struct InterfaceAddress {
  std::string name;
  unsigned index = 0;
  bool up = false;
  net::SocketAddress address;  // port 0; an IPv6 one carries its scope id
  bool operator==(const InterfaceAddress&) const = default;
};

class InterfaceList {
 public:
  virtual ~InterfaceList() = default;
  // Every IPv4 and IPv6 address of every interface, in the system's order.
  virtual std::expected<std::vector<InterfaceAddress>, ovist_runtime::files::IoError> list() = 0;
};

// getifaddrs; an interface is up when it has IFF_UP.
std::shared_ptr<InterfaceList> system_interfaces();

// The same list on every call, or the same error; counts the calls.
class FixedInterfaces final : public InterfaceList {
 public:
  explicit FixedInterfaces(std::vector<InterfaceAddress> addresses) : result_(std::move(addresses)) {}
  explicit FixedInterfaces(ovist_runtime::files::IoError error) : result_(std::unexpected(std::move(error))) {}
  std::expected<std::vector<InterfaceAddress>, ovist_runtime::files::IoError> list() override {
    ++calls_;
    return result_;
  }
  std::size_t calls() const { return calls_.load(); }

 private:
  std::expected<std::vector<InterfaceAddress>, ovist_runtime::files::IoError> result_;
  std::atomic<std::size_t> calls_ = 0;
};

}  // namespace ovist_recorder::cloud::playback::direct
