// The interface list from getifaddrs.
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>

#include "recorder/cloud/playback/direct/platform/interfaces.h"

namespace ovist_recorder::cloud::playback::direct {
namespace {

class GetifaddrsInterfaces final : public InterfaceList {
 public:
  std::expected<std::vector<InterfaceAddress>, ovist_runtime::files::IoError> list() override {
    ifaddrs* all = nullptr;
    if (::getifaddrs(&all) != 0) return std::unexpected(ovist_runtime::files::IoError::from_errno(errno));
    std::vector<InterfaceAddress> out;
    for (const ifaddrs* i = all; i; i = i->ifa_next) {
      if (!i->ifa_addr) continue;
      InterfaceAddress a;
      a.name = i->ifa_name ? i->ifa_name : "";
      a.index = ::if_nametoindex(a.name.c_str());
      a.up = (i->ifa_flags & IFF_UP) != 0;
      if (i->ifa_addr->sa_family == AF_INET) {
        sockaddr_in sin{};
        std::memcpy(&sin, i->ifa_addr, sizeof sin);
        net::Ipv4SocketAddress v4;
        std::memcpy(v4.address.data(), &sin.sin_addr, 4);
        a.address = v4;
      } else if (i->ifa_addr->sa_family == AF_INET6) {
        sockaddr_in6 sin6{};
        std::memcpy(&sin6, i->ifa_addr, sizeof sin6);
        net::Ipv6SocketAddress v6{.scope_id = sin6.sin6_scope_id};
        std::memcpy(v6.address.data(), &sin6.sin6_addr, 16);
        a.address = v6;
      } else {
        continue;
      }
      out.push_back(std::move(a));
    }
    ::freeifaddrs(all);
    return out;
  }
};

}  // namespace

std::shared_ptr<InterfaceList> system_interfaces() { return std::make_shared<GetifaddrsInterfaces>(); }

}  // namespace ovist_recorder::cloud::playback::direct
