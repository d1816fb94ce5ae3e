// One SCTP association of usrsctp in AF_CONN mode, on a one-to-one socket that is never read by
// a callback: packets in from DTLS, packets out through the owner's outbox, messages and
// notifications read after every input. Used by its connection, one thread at a time; every call
// takes the owner's lock.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "sctp/owner.h"
#include "webrtc/error.h"

struct socket;

namespace ovist_webrtc::sctp {

struct Message {
  std::uint16_t stream = 0;
  std::uint32_t ppid = 0;
  std::vector<std::uint8_t> bytes;
};
struct Up {};
struct Lost {};
struct SenderDry {};
// The viewer reset these incoming streams (all of them when empty).
struct StreamsReset {
  std::vector<std::uint16_t> streams;
};
using Event = std::variant<Message, Up, Lost, SenderDry, StreamsReset>;

struct SendOptions {
  bool unordered = false;
  enum class Policy { reliable, retransmits, lifetime } policy = Policy::reliable;
  std::uint32_t value = 0;
};

enum class SendOutcome { accepted, full };

class Association {
 public:
  // Connects from the local port to the viewer's; `max_receive` bounds one incoming message.
  static std::expected<std::unique_ptr<Association>, Error> start(std::uint16_t local_port, std::uint16_t remote_port,
                                                                  std::size_t max_receive);
  ~Association();
  Association(const Association&) = delete;
  Association& operator=(const Association&) = delete;

  void receive(std::span<const std::uint8_t> packet);
  void advance(Instant now);
  // The packets to send, in order, into `into` (emptied first).
  void take_packets(std::vector<std::vector<std::uint8_t>>& into);
  // Messages and notifications that arrived since the last call.
  std::vector<Event> poll();
  std::expected<SendOutcome, Error> send(std::uint16_t stream, std::uint32_t ppid, std::span<const std::uint8_t> bytes,
                                         const SendOptions& options);
  // Bytes the association holds for sending, sent or not, until the viewer acknowledges them.
  std::size_t queued_bytes();
  void reset_outgoing(std::uint16_t stream);
  // Sends ABORT; the association takes nothing further.
  void abort();

 private:
  Association(struct socket* s, std::uintptr_t id, std::size_t max_receive)
      : socket_(s), id_(id), max_receive_(max_receive), buffer_(65536) {}
  void read_notification(std::span<const std::uint8_t> bytes, std::vector<Event>& out);

  struct socket* socket_;
  std::uintptr_t id_;
  std::size_t max_receive_;
  bool closed_ = false;
  // A message that arrives in parts.
  std::optional<Message> partial_;
  bool oversized_ = false;
  std::vector<std::uint8_t> buffer_;  // one read's worth
};

}  // namespace ovist_webrtc::sctp
