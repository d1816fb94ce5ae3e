// DATA_CHANNEL_OPEN: type(1) channel type(1) priority(2) reliability(4) label length(2)
// protocol length(2), then the label and the protocol.
#include "dcep.h"

#include <fmt/format.h>

namespace ovist_webrtc::dcep {

// Reads the message that opens a data channel and makes the one-byte reply. Numbers are
// big-endian. The fixed 12 bytes are checked before any field is read, and both lengths before any
// text is copied.
std::expected<Open, Error> parse_open(std::span<const std::uint8_t> m) {
  auto fail = [](std::string detail) { return std::unexpected(Error::sctp(std::move(detail))); };
  if (m.size() < 12 || m[0] != kOpen) return fail("a DATA_CHANNEL_OPEN is at least 12 bytes of type 3");
  Open open;
  const std::uint8_t type = m[1];
  // A type of 0x81 is unordered, from its high bit, with limited retransmissions, from the
  // remaining 0x01.
  open.ordered = (type & 0x80) == 0;
  switch (type & 0x7F) {
    case 0x00: open.reliability = Reliability::reliable; break;
    case 0x01: open.reliability = Reliability::limited_retransmits; break;
    case 0x02: open.reliability = Reliability::limited_lifetime; break;
    default: return fail(fmt::format("the channel type {:#04x} is not known", type));
  }
  open.priority = static_cast<std::uint16_t>((m[2] << 8) | m[3]);
  open.reliability_parameter = (std::uint32_t{m[4]} << 24) | (std::uint32_t{m[5]} << 16) | (std::uint32_t{m[6]} << 8) | m[7];
  const std::size_t label = (std::size_t{m[8]} << 8) | m[9];
  const std::size_t protocol = (std::size_t{m[10]} << 8) | m[11];
  // Each length is at most 65535, so the sum cannot overflow. A 5-byte label without a protocol
  // needs 17 bytes; extra bytes at the end are ignored.
  if (12 + label + protocol > m.size()) return fail("the DATA_CHANNEL_OPEN's label and protocol run past its end");
  open.label.assign(reinterpret_cast<const char*>(m.data()) + 12, label);
  open.protocol.assign(reinterpret_cast<const char*>(m.data()) + 12 + label, protocol);
  return open;
}

std::vector<std::uint8_t> ack() { return {kAck}; }

}  // namespace ovist_webrtc::dcep
