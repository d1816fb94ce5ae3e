// The ICE agent of one connection (RFC 8445), a full agent that starts in the controlled role:
// it answers the viewer's checks, sends its own paced checks with retransmissions, forms
// peer-reflexive candidates from requests, settles role conflicts (487) by tie-breaker, takes the
// pair the controlling side nominates, and keeps consent on it (RFC 7675). No I/O, no clock: the
// connection feeds it STUN datagrams and instants and sends what it queues. One thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "webrtc/candidate.h"
#include "webrtc/error.h"
#include "webrtc/stun.h"

namespace ovist_webrtc::ice {

using Instant = std::chrono::steady_clock::time_point;

enum class State { fresh, checking, connected, disconnected, failed, closed };

struct Transmit {
  SocketAddress source;
  SocketAddress destination;
  std::vector<std::uint8_t> bytes;
};

// The pair that carries the connection's other traffic.
struct Path {
  SocketAddress local;
  SocketAddress remote;
};

// Bounds on what the viewer can make the agent hold.
inline constexpr std::size_t kMaxLocalCandidates = 32;
inline constexpr std::size_t kMaxRemoteCandidates = 64;
inline constexpr std::size_t kMaxPairs = 256;

class Agent {
 public:
  Agent(std::string local_ufrag, std::string local_pwd, std::uint64_t tie_breaker, Instant now);

  const std::string& local_ufrag() const { return local_ufrag_; }
  const std::string& local_pwd() const { return local_pwd_; }
  void set_remote_credentials(std::string ufrag, std::string pwd);

  // The candidate as added, with its foundation and priority; nothing for one the agent has
  // (same kind, address and base), over the bound, or once closed.
  std::optional<Candidate> add_local(const Candidate& candidate);
  void add_remote(const Candidate& candidate);
  const std::vector<Candidate>& local_candidates() const { return locals_; }

  // One STUN datagram from `from` that arrived at the local address `to`.
  std::expected<void, Error> handle_stun(Instant at, const SocketAddress& from, const SocketAddress& to,
                                         std::span<const std::uint8_t> bytes);
  void handle_timeout(Instant now);
  // When handle_timeout wants to run next; nothing once failed or closed.
  std::optional<Instant> deadline() const;

  std::optional<Transmit> poll_transmit();
  // Each change of state once, in order.
  std::optional<State> poll_state();

  State state() const { return state_; }
  bool controlling() const { return controlling_; }
  // Whether an authenticated check with this remote address passed, in either direction.
  bool checked(const SocketAddress& remote) const;
  std::optional<Path> selected() const;
  void close();

 private:
  enum class PairState { waiting, in_progress, succeeded, failed };
  struct Remote {
    SocketAddress address;
    std::uint32_t priority = 0;
  };
  struct Pair {
    SocketAddress local;  // the base
    SocketAddress remote;
    std::uint32_t local_priority = 0;
    std::uint32_t remote_priority = 0;
    std::uint16_t local_preference = 0;
    PairState state = PairState::waiting;
    bool remote_nominated = false;  // the viewer sent USE-CANDIDATE on it
    bool nominate = false;          // this side, controlling, nominates it with its next check
    bool nominated = false;
  };
  struct Transaction {
    std::size_t pair = 0;
    std::vector<std::uint8_t> bytes;
    Instant next = {};  // the next retransmission, or for consent the time it is given up
    int sent = 0;
    bool use_candidate = false;
    bool as_controlling = false;
    bool consent = false;
  };

  std::uint64_t pair_priority(const Pair& p) const;
  void add_pair(const SocketAddress& local, std::uint32_t local_priority, std::uint16_t local_preference,
                const Remote& remote);
  std::optional<std::size_t> find_pair(const SocketAddress& local, const SocketAddress& remote) const;
  const Candidate* local_for(const SocketAddress& base) const;
  void send_check(std::size_t pair, bool consent);
  void respond(const stun::Message& request, const SocketAddress& from, const SocketAddress& to,
               std::optional<std::uint16_t> error);
  std::expected<void, Error> handle_request(const stun::Message& m, const SocketAddress& from, const SocketAddress& to);
  std::expected<void, Error> handle_response(const stun::Message& m, const SocketAddress& from, const SocketAddress& to);
  void nominate(std::size_t pair);
  void trigger(std::size_t pair);
  void set_state(State state);
  void update_liveness();
  std::optional<std::size_t> next_to_check() const;

  std::string local_ufrag_;
  std::string local_pwd_;
  std::string remote_ufrag_;
  std::string remote_pwd_;
  std::uint64_t tie_breaker_;
  bool controlling_ = false;
  Instant now_;
  Instant last_consent_;  // the last sign of the peer: creation, a check's or consent's success
  Instant next_check_;
  Instant next_consent_;
  State state_ = State::fresh;
  std::vector<Candidate> locals_;
  std::vector<std::string> foundations_;  // "kind base-ip" of each foundation, numbered from 1
  std::vector<Remote> remotes_;
  std::vector<Pair> pairs_;
  std::deque<std::size_t> triggered_;
  std::optional<std::size_t> selected_;
  std::map<stun::TransactionId, Transaction> transactions_;
  std::vector<SocketAddress> checked_;
  std::deque<Transmit> out_;
  std::deque<State> changes_;
};

}  // namespace ovist_webrtc::ice
