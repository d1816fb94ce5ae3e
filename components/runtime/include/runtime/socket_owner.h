// Which user owns a TCP socket on this machine, from the kernel's socket tables (/proc/net/tcp
// and /proc/net/tcp6). Shaped by the loopback API: a client hands its token only to a recorder
// of its own user, the recorder serves only clients of its own user, and a refused bind names who
// holds the port. Used by the recorder and the shell.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace ovist_runtime::sockets {

// Where the kernel lists TCP sockets; tests point these at files of their own.
struct SocketTables {
  std::filesystem::path tcp = "/proc/net/tcp";
  std::filesystem::path tcp6 = "/proc/net/tcp6";
};

struct Ipv4Endpoint {
  std::array<std::uint8_t, 4> address{127, 0, 0, 1};
  std::uint16_t port = 0;
};

// The uid of the listener that takes a connection to `at`, picked as the kernel picks it: one
// bound to that address, else to the same address mapped into IPv6, else to 0.0.0.0, else to ::.
// Nothing when no such listener is listed (a table that cannot be read lists none) or when the
// best match is shared by sockets of different users.
std::optional<uid_t> listener_owner(Ipv4Endpoint at, const SocketTables& tables = {});

// The uid of the far end of this machine's connection from `local` to `remote`: the owner of the
// server's accepted socket, or for one still waiting to be accepted (which some kernels list
// under uid 0), the one user of every listener that may have taken it. Nothing when the far end
// is not listed, is in TIME_WAIT, or is judged to belong to more than one user.
std::optional<uid_t> peer_owner(Ipv4Endpoint local, Ipv4Endpoint remote, const SocketTables& tables = {});

// The uid of the socket a connection this process accepted (`accepted`, either family) comes
// from: the client's end, whose own address is the accepted socket's peer and whose peer is its
// address. Looked up in the kernel's socket table by those two addresses, one exact lookup; where
// the kernel takes no such lookup, from the tables read whole. A client's end is held by the
// program that connected until it lets it go, so unlike a server's end waiting to be accepted,
// one that no process holds (inode 0: its program closed it, and nobody is left to read an
// answer) is nobody's. Nothing then, or when it is not listed or is in TIME_WAIT.
std::optional<uid_t> client_owner(int accepted);

// The same from `tables` alone.
std::optional<uid_t> client_owner(int accepted, const SocketTables& tables);

}  // namespace ovist_runtime::sockets
