// A request without NLM_F_DUMP asks for one socket; the kernel answers it within the send, so
// the answer is read without waiting. A lookup that finds no connection may answer with a
// listener of the same local port: only a socket of the very two ports asked for counts.
#include "platform/socket_diag.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace ovist_runtime::sockets::platform {
namespace {

constexpr unsigned kTimeWaitState = 6;  // TCP_TIME_WAIT in the kernel's numbering
constexpr unsigned kListenState = 10;   // TCP_LISTEN

// The address and port of `a` as the request holds them: network order words, a port in network
// order.
bool put(const sockaddr_storage& a, std::uint32_t (&address)[4], std::uint16_t& port) {
  if (a.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(a);
    std::memcpy(address, &v4.sin_addr, 4);
    port = v4.sin_port;
    return true;
  }
  if (a.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(a);
    std::memcpy(address, &v6.sin6_addr, 16);
    port = v6.sin6_port;
    return true;
  }
  return false;
}

class NetlinkSocket {
 public:
  NetlinkSocket() : fd_(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {}
  ~NetlinkSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  NetlinkSocket(const NetlinkSocket&) = delete;
  NetlinkSocket& operator=(const NetlinkSocket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

Lookup find_socket(const sockaddr_storage& local, const sockaddr_storage& remote) {
  if (local.ss_family != remote.ss_family) return LookupFailed{};
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.header.nlmsg_seq = 1;
  message.request.sdiag_family = static_cast<std::uint8_t>(local.ss_family);
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0u;
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  if (!put(local, message.request.id.idiag_src, message.request.id.idiag_sport) ||
      !put(remote, message.request.id.idiag_dst, message.request.id.idiag_dport))
    return LookupFailed{};

  const NetlinkSocket netlink;
  if (netlink.fd() < 0) return LookupFailed{};
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(netlink.fd(), &message, sizeof message, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) !=
      static_cast<ssize_t>(sizeof message))
    return LookupFailed{};
  alignas(nlmsghdr) std::array<char, 8192> answer;
  ssize_t n = 0;
  do n = ::recv(netlink.fd(), answer.data(), answer.size(), MSG_DONTWAIT);
  while (n < 0 && errno == EINTR);
  if (n <= 0) return LookupFailed{};

  auto left = static_cast<int>(n);
  for (auto* h = reinterpret_cast<const nlmsghdr*>(answer.data()); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
    if (h->nlmsg_type == NLMSG_ERROR) {
      if (h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return LookupFailed{};
      const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
      return error->error == -ENOENT ? Lookup(NotListed{}) : Lookup(LookupFailed{});
    }
    if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
    const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
    if (found->idiag_state == kListenState || found->id.idiag_sport != message.request.id.idiag_sport ||
        found->id.idiag_dport != message.request.id.idiag_dport)
      return NotListed{};
    return ListedSocket{.uid = static_cast<uid_t>(found->idiag_uid),
                        .inode = found->idiag_inode,
                        .time_wait = found->idiag_state == kTimeWaitState};
  }
  return LookupFailed{};
}

}  // namespace ovist_runtime::sockets::platform
