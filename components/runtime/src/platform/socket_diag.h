// One TCP socket looked up in the kernel's socket table by its two addresses, through the
// socket diagnostics of netlink (what `ss` reads): one exact lookup, where reading /proc/net/tcp
// walks every bucket of the table. Linux only.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <optional>
#include <variant>

namespace ovist_runtime::sockets::platform {

struct ListedSocket {
  uid_t uid = 0;
  // 0 for a socket no process holds.
  unsigned long inode = 0;
  bool time_wait = false;
};

// The kernel has no such socket.
struct NotListed {};
// The lookup could not be made (netlink refused, an answer not understood): ask the tables.
struct LookupFailed {};

using Lookup = std::variant<ListedSocket, NotListed, LookupFailed>;

// The socket whose own address is `local` and whose peer is `remote` (both of one family,
// AF_INET or AF_INET6; IPv4 ones mapped into IPv6 are found either way).
Lookup find_socket(const sockaddr_storage& local, const sockaddr_storage& remote);

}  // namespace ovist_runtime::sockets::platform
