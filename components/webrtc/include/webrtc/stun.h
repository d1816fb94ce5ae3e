// The STUN codec (RFC 8489) of the stack and of the recorder's own STUN client: headers, a
// non-copying attribute walk, address attributes, a parser for the messages ICE exchanges with
// MESSAGE-INTEGRITY (HMAC-SHA1) and FINGERPRINT (CRC-32) checks, and a message builder. Pure; any
// thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "webrtc/address.h"

namespace ovist_webrtc::stun {

inline constexpr std::uint32_t kMagicCookie = 0x2112A442;
inline constexpr std::size_t kHeaderSize = 20;
using TransactionId = std::array<std::uint8_t, 12>;

// Binding message types.
inline constexpr std::uint16_t kBindingRequest = 0x0001;
inline constexpr std::uint16_t kBindingIndication = 0x0011;
inline constexpr std::uint16_t kBindingSuccess = 0x0101;
inline constexpr std::uint16_t kBindingError = 0x0111;

namespace attribute {
inline constexpr std::uint16_t kMappedAddress = 0x0001;
inline constexpr std::uint16_t kUsername = 0x0006;
inline constexpr std::uint16_t kMessageIntegrity = 0x0008;
inline constexpr std::uint16_t kErrorCode = 0x0009;
inline constexpr std::uint16_t kXorMappedAddress = 0x0020;
inline constexpr std::uint16_t kPriority = 0x0024;
inline constexpr std::uint16_t kUseCandidate = 0x0025;
inline constexpr std::uint16_t kSoftware = 0x8022;
inline constexpr std::uint16_t kFingerprint = 0x8028;
inline constexpr std::uint16_t kIceControlled = 0x8029;
inline constexpr std::uint16_t kIceControlling = 0x802A;
}  // namespace attribute

inline constexpr std::uint16_t kRoleConflict = 487;

struct Header {
  std::uint16_t type = 0;
  std::uint16_t length = 0;  // of the attributes, as declared
  TransactionId transaction_id{};
};

// The header of a STUN message: at least 20 bytes, the two top bits of the type clear and the
// magic cookie in place. The declared length is not compared with the datagram here.
std::optional<Header> read_header(std::span<const std::uint8_t> datagram);

struct Attribute {
  std::uint16_t type = 0;
  std::span<const std::uint8_t> value;
};

// Walks the attributes in the `length` bytes after a message's header; `message` must hold them.
// The walk ends when fewer than 4 bytes are left; an attribute whose value runs past the end is an
// overrun. Padding is skipped unread.
class AttributeReader {
 public:
  enum class Step { attribute, end, overrun };
  AttributeReader(std::span<const std::uint8_t> message, std::uint16_t length);
  Step next(Attribute& out);
  // Where the attribute that next() gave last starts, counted from the message's first byte.
  std::size_t last_offset() const { return last_; }

 private:
  std::span<const std::uint8_t> body_;
  std::size_t pos_ = 0;
  std::size_t last_ = 0;
};

// MAPPED-ADDRESS and XOR-MAPPED-ADDRESS values: family 1 with at least 8 bytes or family 2 with at
// least 20; the reserved first byte and any further bytes are ignored.
std::optional<SocketAddress> decode_mapped_address(std::span<const std::uint8_t> value);
std::optional<SocketAddress> decode_xor_mapped_address(std::span<const std::uint8_t> value, const TransactionId& id);

// One whole datagram read as a message of ICE: the declared length is a multiple of 4 and ends the
// datagram, no attribute overruns, FINGERPRINT (when present) comes last, and attributes between
// MESSAGE-INTEGRITY and FINGERPRINT are ignored. Views point into the datagram.
struct Message {
  Header header;
  std::span<const std::uint8_t> bytes;
  std::optional<std::string_view> username;
  std::optional<std::uint32_t> priority;
  bool use_candidate = false;
  std::optional<std::uint64_t> ice_controlling;
  std::optional<std::uint64_t> ice_controlled;
  std::optional<std::uint16_t> error_code;
  std::optional<SocketAddress> xor_mapped_address;
  std::optional<std::size_t> integrity_at;    // offset of the MESSAGE-INTEGRITY attribute
  std::optional<std::size_t> fingerprint_at;  // offset of the FINGERPRINT attribute
};
std::optional<Message> parse(std::span<const std::uint8_t> datagram);

// False without the attribute.
bool fingerprint_matches(const Message& message);
bool integrity_matches(const Message& message, std::string_view key);

// Builds one message; the length field follows the attributes added.
class Builder {
 public:
  Builder(std::uint16_t type, const TransactionId& id);
  Builder& add(std::uint16_t type, std::span<const std::uint8_t> value);
  Builder& add_text(std::uint16_t type, std::string_view text);
  Builder& add_u32(std::uint16_t type, std::uint32_t value);
  Builder& add_u64(std::uint16_t type, std::uint64_t value);
  Builder& add_flag(std::uint16_t type);
  Builder& add_xor_address(const SocketAddress& address);
  Builder& add_error_code(std::uint16_t code, std::string_view reason);
  // HMAC-SHA1 with `key` over the message so far; then only FINGERPRINT should follow.
  Builder& add_integrity(std::string_view key);
  Builder& add_fingerprint();
  // The message; the builder is spent.
  std::vector<std::uint8_t> finish() { return std::move(bytes_); }

 private:
  void set_length(std::size_t attributes);
  std::vector<std::uint8_t> bytes_;
};

}  // namespace ovist_webrtc::stun
