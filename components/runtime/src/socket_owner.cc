// The kernel's socket tables, one line a socket: "sl local rem st tx:rx tr:when retrnsmt uid
// timeout inode ...".
// Addresses are hexadecimal words as the kernel holds them in memory (network order bytes read
// as host integers), four of them for IPv6; ports are plain hexadecimal numbers.
#include "runtime/socket_owner.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/socket_diag.h"

namespace ovist_runtime::sockets {
namespace {

constexpr std::string_view kListen = "0A";
constexpr std::string_view kTimeWait = "06";

struct Address {
  bool ipv6 = false;
  std::array<std::uint8_t, 16> bytes{};  // IPv4 in the first four
};

struct Entry {
  Address local;
  std::uint16_t local_port = 0;
  Address remote;
  std::uint16_t remote_port = 0;
  std::string state;
  uid_t uid = 0;
  // 0 for a socket no process holds yet: a connection still waiting to be accepted.
  unsigned long inode = 0;
};

bool parse_hex(std::string_view text, unsigned long& value) {
  if (text.empty() || text.size() > 8) return false;
  value = 0;
  for (const char c : text) {
    unsigned digit = 0;
    if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
    else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
    else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
    else return false;
    value = value * 16 + digit;
  }
  return true;
}

// "0100007F:BACC" or the IPv6 form with 32 address digits.
bool parse_endpoint(std::string_view text, Address& address, std::uint16_t& port) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view hex = text.substr(0, colon);
  if (hex.size() != 8 && hex.size() != 32) return false;
  address.ipv6 = hex.size() == 32;
  for (std::size_t word = 0; word * 8 < hex.size(); ++word) {
    unsigned long value = 0;
    if (!parse_hex(hex.substr(word * 8, 8), value)) return false;
    const auto host = static_cast<std::uint32_t>(value);
    std::memcpy(address.bytes.data() + word * 4, &host, 4);
  }
  unsigned long p = 0;
  if (!parse_hex(text.substr(colon + 1), p) || p > 0xFFFF) return false;
  port = static_cast<std::uint16_t>(p);
  return true;
}

std::vector<Entry> read_table(const std::filesystem::path& path) {
  std::vector<Entry> entries;
  // direct read: a table of the kernel (/proc/net), read a line at a time
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string slot, local, remote, state, queues, timer, retransmits;
    unsigned long uid = 0;
    unsigned long timeout = 0;
    unsigned long inode = 0;
    if (!(s >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode)) continue;
    Entry entry;
    if (!parse_endpoint(local, entry.local, entry.local_port) || !parse_endpoint(remote, entry.remote, entry.remote_port))
      continue;
    entry.state = state;
    entry.uid = static_cast<uid_t>(uid);
    entry.inode = inode;
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::vector<Entry> read_tables(const SocketTables& tables) {
  auto entries = read_table(tables.tcp);
  auto v6 = read_table(tables.tcp6);
  entries.insert(entries.end(), v6.begin(), v6.end());
  return entries;
}

// The IPv4 address of an IPv4 entry, or of an IPv6 one that holds a mapped IPv4 address.
std::optional<std::array<std::uint8_t, 4>> ipv4_of(const Address& a) {
  constexpr std::array<std::uint8_t, 12> kMapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  std::array<std::uint8_t, 4> v4{};
  if (!a.ipv6) {
    std::memcpy(v4.data(), a.bytes.data(), 4);
    return v4;
  }
  if (std::memcmp(a.bytes.data(), kMapped.data(), kMapped.size()) != 0) return std::nullopt;
  std::memcpy(v4.data(), a.bytes.data() + 12, 4);
  return v4;
}

bool is_any(const Address& a) {
  return std::all_of(a.bytes.begin(), a.bytes.end(), [](std::uint8_t b) { return b == 0; });
}

// The one uid of `entries` matching `match`; nothing when none match or their users differ.
template <class Match>
std::optional<uid_t> sole_owner(const std::vector<Entry>& entries, Match match) {
  std::optional<uid_t> owner;
  for (const auto& e : entries) {
    if (!match(e)) continue;
    if (owner && *owner != e.uid) return std::nullopt;
    owner = e.uid;
  }
  return owner;
}

// An endpoint of either family as the tables hold it.
struct Point {
  Address address;
  std::uint16_t port = 0;
};

Point point_of(Ipv4Endpoint e) {
  Point p;
  p.port = e.port;
  std::memcpy(p.address.bytes.data(), e.address.data(), 4);
  return p;
}

std::optional<Point> point_of(const sockaddr_storage& a) {
  Point p;
  if (a.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(a);
    std::memcpy(p.address.bytes.data(), &v4.sin_addr, 4);
    p.port = ntohs(v4.sin_port);
    return p;
  }
  if (a.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(a);
    p.address.ipv6 = true;
    std::memcpy(p.address.bytes.data(), &v6.sin6_addr, 16);
    p.port = ntohs(v6.sin6_port);
    return p;
  }
  return std::nullopt;
}

// One address whichever family lists it: an IPv4 one equals its IPv6 mapped form.
bool same_address(const Address& a, const Address& b) {
  const auto a4 = ipv4_of(a);
  const auto b4 = ipv4_of(b);
  if (a4 || b4) return a4 == b4;
  return a.bytes == b.bytes;
}

// Whether `e` is a listener that a connection to `at` may reach: bound to that address (also
// mapped into IPv6) or to a wildcard, on that port.
bool may_take(const Entry& e, const Point& at) {
  return e.state == kListen && e.local_port == at.port && (is_any(e.local) || same_address(e.local, at.address));
}

// Who holds a far end that no process holds (inode 0).
enum class Unheld {
  listeners,  // a server's end waiting to be accepted: judged by the listeners that may take it
  nobody,     // a client's end its program let go of: nobody's
};

// The uid of the far end of the connection from `local` to `remote`, as peer_owner tells it.
std::optional<uid_t> far_end_owner(const std::vector<Entry>& entries, const Point& local, const Point& remote,
                                   Unheld unheld) {
  // A socket in TIME_WAIT is listed under uid 0 and belongs to no live connection.
  const auto far_end = [&](const Entry& e) {
    return e.state != kListen && e.state != kTimeWait && e.local_port == remote.port &&
           same_address(e.local, remote.address) && e.remote_port == local.port && same_address(e.remote, local.address);
  };
  std::optional<uid_t> owner;
  for (const auto& e : entries) {
    if (!far_end(e)) continue;
    // An accepted end belongs to whoever accepted it. One still waiting in a listener's queue has
    // no owner of its own, and some kernels list it under uid 0 (those that take the uid from the
    // socket's inode): it belongs to the listener it waits at, which is still listening, since a
    // closed listener resets what waits. As listeners of one port are only shared by one user,
    // it is theirs when every listener that may have taken it belongs to that one user.
    const auto judged = e.inode != 0             ? std::optional<uid_t>(e.uid)
                        : unheld == Unheld::nobody ? std::nullopt
                                                   : sole_owner(entries, [&](const Entry& l) { return may_take(l, remote); });
    if (!judged || (owner && *owner != *judged)) return std::nullopt;
    owner = judged;
  }
  return owner;
}

// The two addresses of the connection `fd`: its own and its peer's.
std::optional<std::pair<sockaddr_storage, sockaddr_storage>> addresses_of(int fd) {
  sockaddr_storage local{};
  sockaddr_storage remote{};
  socklen_t size = sizeof local;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0) return std::nullopt;
  size = sizeof remote;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &size) != 0) return std::nullopt;
  return std::pair{local, remote};
}

std::optional<uid_t> client_owner_from_tables(const sockaddr_storage& local, const sockaddr_storage& remote,
                                              const SocketTables& tables) {
  const auto from = point_of(local);
  const auto to = point_of(remote);
  if (!from || !to) return std::nullopt;
  return far_end_owner(read_tables(tables), *from, *to, Unheld::nobody);
}

}  // namespace

std::optional<uid_t> listener_owner(Ipv4Endpoint at, const SocketTables& tables) {
  const auto entries = read_tables(tables);
  // The kernel's order of preference: the address itself before a wildcard, and at each, IPv4
  // sockets before IPv6 ones.
  for (const bool wildcard : {false, true}) {
    for (const bool ipv6 : {false, true}) {
      const auto level = [&](const Entry& e) {
        return e.state == kListen && e.local_port == at.port && e.local.ipv6 == ipv6 &&
               (wildcard ? is_any(e.local) : ipv4_of(e.local) == at.address);
      };
      if (std::any_of(entries.begin(), entries.end(), level)) return sole_owner(entries, level);
    }
  }
  return std::nullopt;
}

std::optional<uid_t> peer_owner(Ipv4Endpoint local, Ipv4Endpoint remote, const SocketTables& tables) {
  return far_end_owner(read_tables(tables), point_of(local), point_of(remote), Unheld::listeners);
}

std::optional<uid_t> client_owner(int accepted) {
  const auto addresses = addresses_of(accepted);
  if (!addresses) return std::nullopt;
  const auto& [local, remote] = *addresses;
  // The client's socket: its own address is our peer's.
  const auto found = platform::find_socket(remote, local);
  if (std::holds_alternative<platform::NotListed>(found)) return std::nullopt;
  if (const auto* listed = std::get_if<platform::ListedSocket>(&found))
    return listed->time_wait || listed->inode == 0 ? std::nullopt : std::optional<uid_t>(listed->uid);
  return client_owner_from_tables(local, remote, {});
}

std::optional<uid_t> client_owner(int accepted, const SocketTables& tables) {
  const auto addresses = addresses_of(accepted);
  if (!addresses) return std::nullopt;
  return client_owner_from_tables(addresses->first, addresses->second, tables);
}

}  // namespace ovist_runtime::sockets
