// The Data Channel Establishment Protocol (RFC 8832): the viewer's DATA_CHANNEL_OPEN, read in
// place, and this side's DATA_CHANNEL_ACK; and the payload protocol identifiers of RFC 8831.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "webrtc/error.h"

namespace ovist_webrtc::dcep {

inline constexpr std::uint32_t kPpidControl = 50;
inline constexpr std::uint32_t kPpidString = 51;
inline constexpr std::uint32_t kPpidBinary = 53;
inline constexpr std::uint32_t kPpidStringEmpty = 56;
inline constexpr std::uint32_t kPpidBinaryEmpty = 57;

inline constexpr std::uint8_t kAck = 0x02;
inline constexpr std::uint8_t kOpen = 0x03;

// Channel types: the high bit asks for unordered delivery, the low bits for partial reliability.
enum class Reliability { reliable, limited_retransmits, limited_lifetime };

struct Open {
  bool ordered = true;
  Reliability reliability = Reliability::reliable;
  std::uint32_t reliability_parameter = 0;  // retransmissions or milliseconds
  std::uint16_t priority = 0;
  std::string label;
  std::string protocol;
};

// A DATA_CHANNEL_OPEN message: type 0x03, a known channel type, and label and protocol lengths
// that fit the message.
std::expected<Open, Error> parse_open(std::span<const std::uint8_t> message);
std::vector<std::uint8_t> ack();

}  // namespace ovist_webrtc::dcep
