// The STUN client of direct playback (RFC 5389's Binding, over UDP, no authentication): STUN
// server URLs turned into addresses, one Binding transaction per socket and server with a fixed
// retransmission schedule, and the table of pending transactions that the socket read loops fill
// from received replies before the WebRTC stack sees the rest. The module is also the log target.
#pragma once

#include <boost/asio/ip/udp.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "recorder/cloud/playback/direct/clock.h"
#include "recorder/cloud/playback/direct/platform/host_resolver.h"
#include "recorder/cloud/playback/direct/udp_socket.h"
#include "recorder/net/socket_address.h"
#include "recorder/stun.h"
#include "runtime/oneshot.h"
#include "runtime/task.h"

namespace ovist_recorder::cloud::playback::direct::stun {

inline constexpr std::string_view kTarget = "ovist_recorder::cloud::playback::direct::stun";

using TransactionId = ovist_recorder::stun::TransactionId;
using direct::UdpSocket;

struct ServerName {
  std::string host;
  std::uint16_t port = 3478;
  bool operator==(const ServerName&) const = default;
};

// "stun:" (exactly), a host (an IPv6 one in brackets) and an optional ":port" (default 3478);
// everything from the first "?" is ignored. Nothing for any other text.
std::optional<ServerName> split_url(std::string_view url);

// The pending transactions of one direct peer: transaction id to a one-shot reply slot, behind
// one lock held only for one entry at a time. Shared by the peer's read loops and its gathering.
class StunPending {
 public:
  StunPending() = default;
  StunPending(const StunPending&) = delete;
  StunPending& operator=(const StunPending&) = delete;

 private:
  struct IdHash {
    std::size_t operator()(const TransactionId& id) const;
  };
  friend ovist_runtime::oneshot::Receiver<net::SocketAddress> register_pending(StunPending&, const TransactionId&);
  friend void forget_pending(StunPending&, const TransactionId&);
  friend bool accept_reply(StunPending&, std::span<const std::uint8_t>);
  std::mutex m_;
  std::unordered_map<TransactionId, ovist_runtime::oneshot::Sender<net::SocketAddress>, IdHash> entries_;  // m_
};

// A new reply slot under `id`; an entry already there is replaced, and its waiter sees the slot close.
ovist_runtime::oneshot::Receiver<net::SocketAddress> register_pending(StunPending& table, const TransactionId& id);
void forget_pending(StunPending& table, const TransactionId& id);
// True when the datagram is a Binding Success Response with a usable mapped address for a
// pending transaction, whose waiter then has the address; false for anything else, which goes
// on to the WebRTC stack. Reads the datagram in place.
bool accept_reply(StunPending& table, std::span<const std::uint8_t> datagram);

// The system's random source for transaction ids: RAND_bytes. False when it fails.
using RandomFill = bool (*)(std::span<std::uint8_t>);
bool system_random(std::span<std::uint8_t> out);

// One Binding transaction from `socket` to `server`: 20 bytes sent at most three times, waiting
// 0.5, 1 and 2 s after each; gives the mapped address, or nothing (no reply, a send that fails,
// the random source failing).
ovist_runtime::Task<std::optional<net::SocketAddress>> request(std::shared_ptr<UdpSocket> socket,
                                                               std::shared_ptr<StunPending> pending,
                                                               net::SocketAddress server, std::shared_ptr<Clock> clock,
                                                               RandomFill random = system_random);

// The addresses of the STUN servers of `urls`, in order: IP literals at once, other names through
// `resolver` with 2 s each; URLs that do not parse, do not resolve or take too long are logged
// and skipped.
ovist_runtime::Task<std::vector<net::SocketAddress>> resolve(std::vector<std::string> urls,
                                                             std::shared_ptr<HostResolver> resolver,
                                                             std::shared_ptr<Clock> clock);

}  // namespace ovist_recorder::cloud::playback::direct::stun
