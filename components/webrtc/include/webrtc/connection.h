// One peer connection of direct playback, sans-IO: it does no input or output and reads no clock.
// The caller feeds it received datagrams and the instants of its timer, sends the datagrams it
// produces, and acts on its events. It answers the viewer's offer, runs ICE as a full agent in the
// controlled role, DTLS 1.2 as the answer's role has it, SCTP (usrsctp) and the data channels the
// viewer opens (DCEP). One thread at a time; connections on different threads share only usrsctp,
// behind its own lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "webrtc/address.h"
#include "webrtc/candidate.h"
#include "webrtc/error.h"
#include "webrtc/sdp.h"

namespace ovist_webrtc {

using Instant = std::chrono::steady_clock::time_point;
using ChannelId = std::uint16_t;

struct Config {
  // Bytes that all channels together may hold accepted and not yet acknowledged by the viewer.
  std::size_t buffered_limit = 131072;
  // The largest message this side takes, offered as the answer's max-message-size.
  std::uint64_t max_message_size = 262144;
};

enum class DatagramKind { stun, dtls };
// RFC 7983's first-byte ranges: 0 to 3 STUN, 20 to 63 DTLS. Fails for bytes of any other kind.
std::expected<DatagramKind, Error> classify(std::span<const std::uint8_t> bytes);

struct Received {
  Instant at;
  SocketAddress source;
  SocketAddress destination;  // the local address it arrived at
  DatagramKind kind;
  std::span<const std::uint8_t> bytes;
};

struct Transmit {
  SocketAddress source;  // the local address to send from
  SocketAddress destination;
  std::vector<std::uint8_t> bytes;
};

enum class IceState { fresh, checking, connected, disconnected, failed, closed };
// "new", "checking", "connected", "disconnected", "failed", "closed".
std::string_view ice_state_name(IceState state);

namespace event {
struct IceStateChanged {
  IceState state;
};
struct ChannelOpen {
  ChannelId id;
  std::string label;
};
struct ChannelData {
  ChannelId id;
  bool binary;
  std::vector<std::uint8_t> bytes;
};
struct ChannelClose {
  ChannelId id;
};
}  // namespace event
using Event = std::variant<event::IceStateChanged, event::ChannelOpen, event::ChannelData, event::ChannelClose>;

// What poll_output gives: the next datagram, the next event, or when nothing is pending the
// instant at which the connection wants handle_timeout.
using Output = std::variant<Transmit, Event, Instant>;

enum class WriteOutcome { accepted, not_accepted };

class Connection;

// A data channel the viewer opened, as found by Connection::channel.
class Channel {
 public:
  ChannelId id() const { return id_; }
  // Bytes written on the channel that the viewer has not acknowledged yet.
  std::size_t buffered() const;
  // Accepted only while the whole message fits under the connection's limit; an error for a
  // message over the viewer's max-message-size or a failing association.
  std::expected<WriteOutcome, Error> write(bool binary, std::span<const std::uint8_t> bytes);

 private:
  friend class Connection;
  Channel(Connection* connection, ChannelId id) : connection_(connection), id_(id) {}
  Connection* connection_;
  ChannelId id_;
};

class Connection {
 public:
  static std::expected<std::unique_ptr<Connection>, Error> create(const Config& config, Instant now);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The candidate as added; nothing when the connection has it, is full or closed.
  std::optional<Candidate> add_local_candidate(const Candidate& candidate);
  void add_remote_candidate(const Candidate& candidate);
  // Takes the viewer's offer once: its answer has the host candidates added so far.
  std::expected<SdpAnswer, Error> accept_offer(const SdpOffer& offer);

  std::expected<Output, Error> poll_output();
  std::expected<void, Error> handle_timeout(Instant now);
  std::expected<void, Error> handle_receive(const Received& datagram);

  // Nothing for an unknown or closed channel, and for every channel once the connection is not alive.
  std::optional<Channel> channel(ChannelId id);
  // Bytes written on the channel that the viewer has not acknowledged; for a channel that has
  // closed, what it left unacknowledged when it closed; 0 for a channel never opened.
  std::size_t unacknowledged(ChannelId id);
  // False once closed, failed (ICE, DTLS) or the association is gone.
  bool is_alive() const;
  // Ends the association (ABORT) and DTLS (close_notify); those last datagrams are still polled.
  void close();

 private:
  struct State;
  explicit Connection(std::unique_ptr<State> state);
  friend class Channel;
  std::size_t buffered(ChannelId id);
  std::expected<WriteOutcome, Error> write(ChannelId id, bool binary, std::span<const std::uint8_t> bytes);

  std::unique_ptr<State> s_;
};

}  // namespace ovist_webrtc
