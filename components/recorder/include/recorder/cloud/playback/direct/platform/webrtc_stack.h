// The WebRTC stack of direct playback behind our own types: the pure operations (the viewer's
// offer, candidates, the answer's text) and one sans-IO connection object per peer, which takes
// received datagrams and timer ticks and gives datagrams to send, events and its next deadline.
// The stack of components/webrtc serves in the program; the tests' scripted twin stands in for it there.
//
// Candidates, offers and answers are the stack's values, which the recorder passes on and never
// looks inside. Addresses are the recorder's. The stack's own cryptography (OpenSSL) is its only
// provider, so the configuration names none.
#pragma once

#include <chrono>
#include <cstddef>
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

#include "recorder/net/socket_address.h"
#include "webrtc/candidate.h"
#include "webrtc/sdp.h"

namespace ovist_recorder::cloud::playback::direct {

using StackInstant = std::chrono::steady_clock::time_point;
using StackCandidate = ovist_webrtc::Candidate;
using StackOffer = ovist_webrtc::SdpOffer;
using StackAnswer = ovist_webrtc::SdpAnswer;
using ChannelId = std::uint16_t;

// The stack's error; `text` goes into "WebRTC: {}" and the log fields.
struct StackError {
  std::string text;
  bool operator==(const StackError&) const = default;
};

struct StackConfig {
  // Bytes that all channels of the connection together may hold accepted and not yet sent.
  std::size_t buffered_limit = 131072;
};

// The kinds of received datagram the stack handles.
enum class DatagramKind { stun, dtls };

// A received UDP datagram; `bytes` is read during the call only.
struct StackReceive {
  StackInstant at;
  net::SocketAddress source;
  net::SocketAddress destination;  // the local address of the socket it arrived on
  DatagramKind kind = DatagramKind::stun;
  std::span<const std::uint8_t> bytes;
};

// A UDP datagram the stack wants sent.
struct StackTransmit {
  net::SocketAddress source;  // the local address to send from
  net::SocketAddress destination;
  std::vector<std::uint8_t> bytes;
  bool operator==(const StackTransmit&) const = default;
};

namespace stack_event {
struct IceStateChanged {
  std::string state;  // "new", "checking", "connected", "disconnected", "failed", "closed"
  bool operator==(const IceStateChanged&) const = default;
};
struct ChannelOpen {
  ChannelId id = 0;
  std::string label;
  bool operator==(const ChannelOpen&) const = default;
};
struct ChannelData {
  ChannelId id = 0;
  bool binary = true;
  std::vector<std::uint8_t> bytes;
  bool operator==(const ChannelData&) const = default;
};
struct ChannelClose {
  ChannelId id = 0;
  bool operator==(const ChannelClose&) const = default;
};
}  // namespace stack_event
using StackEvent =
    std::variant<stack_event::IceStateChanged, stack_event::ChannelOpen, stack_event::ChannelData, stack_event::ChannelClose>;

// One output: a datagram, an event, or when nothing is pending the instant of the next tick.
using StackOutput = std::variant<StackTransmit, StackEvent, StackInstant>;

enum class WriteOutcome { accepted, not_accepted };

class StackConnection;

// A data channel of a connection, valid while the connection lives.
class StackChannel {
 public:
  StackChannel(StackConnection& connection, ChannelId id) : connection_(&connection), id_(id) {}
  ChannelId id() const { return id_; }
  // Bytes the stack holds for the channel and has not sent yet.
  std::size_t buffered() const;
  // Accepted only while the whole message fits in the room left under the connection's limit;
  // not accepted for now otherwise, with nothing of it queued.
  std::expected<WriteOutcome, StackError> write(bool binary, std::span<const std::uint8_t> bytes);

 private:
  StackConnection* connection_;
  ChannelId id_;
};

// One peer connection. One task at a time.
class StackConnection {
 public:
  virtual ~StackConnection() = default;

  virtual std::expected<StackOutput, StackError> poll_output() = 0;
  virtual std::expected<void, StackError> handle_timeout(StackInstant now) = 0;
  // Fails for bytes of no kind the stack handles.
  virtual std::expected<DatagramKind, StackError> classify(std::span<const std::uint8_t> bytes) const = 0;
  virtual std::expected<void, StackError> handle_receive(const StackReceive& datagram) = 0;
  virtual void add_remote_candidate(const StackCandidate& candidate) = 0;
  // The candidate as added; nothing when the stack does not add it (it has it already).
  virtual std::optional<StackCandidate> add_local_candidate(const StackCandidate& candidate) = 0;
  // Takes the viewer's offer; the answer carries the host candidates added so far.
  virtual std::expected<StackAnswer, StackError> accept_offer(const StackOffer& offer) = 0;
  // Nothing for an unknown channel, and for every channel once the connection is not alive.
  virtual std::optional<StackChannel> channel(ChannelId id) = 0;
  // The channel's bytes not yet taken by the viewer, also once the channel or the connection has
  // ended: what it left then. 0 for a channel never opened.
  virtual std::size_t unacknowledged(ChannelId id) = 0;
  virtual bool is_alive() const = 0;
  // Afterwards not alive; takes no input and asks only for a deadline far in the future.
  virtual void close() = 0;

 protected:
  friend class StackChannel;
  virtual std::size_t channel_buffered(ChannelId id) = 0;
  virtual std::expected<WriteOutcome, StackError> channel_write(ChannelId id, bool binary,
                                                                std::span<const std::uint8_t> bytes) = 0;
};

// The stack's pure operations and its connections. Any thread.
class WebRtcStack {
 public:
  virtual ~WebRtcStack() = default;
  virtual std::expected<StackOffer, StackError> parse_offer(std::string_view sdp) = 0;
  virtual std::expected<std::unique_ptr<StackConnection>, StackError> connect(const StackConfig& config,
                                                                               StackInstant now) = 0;
  virtual std::expected<StackCandidate, StackError> host_candidate(const net::SocketAddress& address,
                                                                    std::string_view transport) = 0;
  // Fails for an address that cannot serve, or an address and base of different IP versions.
  virtual std::expected<StackCandidate, StackError> server_reflexive_candidate(const net::SocketAddress& address,
                                                                                const net::SocketAddress& base,
                                                                                std::string_view transport) = 0;
  // RFC 8839's attribute form without "a=".
  virtual std::string candidate_text(const StackCandidate& candidate) = 0;
  // A viewer's candidate attribute, "candidate:…" without "a=".
  virtual std::expected<StackCandidate, StackError> parse_candidate(std::string_view text) = 0;
  virtual std::string answer_text(const StackAnswer& answer) = 0;
};

// The stack of components/webrtc.
std::shared_ptr<WebRtcStack> webrtc_stack();

}  // namespace ovist_recorder::cloud::playback::direct
