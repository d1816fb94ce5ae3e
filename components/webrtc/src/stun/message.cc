// STUN messages: reading in place, and building with MESSAGE-INTEGRITY and FINGERPRINT.
#include "webrtc/stun.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace ovist_webrtc::stun {
namespace {

// The cookie in wire order, for comparing with and XORing single datagram bytes. It has to spell
// the same value as kMagicCookie, which Builder writes and which masks the port.
constexpr std::array<std::uint8_t, 4> kCookieBytes{0x21, 0x12, 0xA4, 0x42};
constexpr std::uint32_t kFingerprintXor = 0x5354554e;
constexpr std::size_t kIntegritySize = 20;

std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }
std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
std::uint64_t be64(const std::uint8_t* p) { return (std::uint64_t{be32(p)} << 32) | be32(p + 4); }
void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v >> 16));
  put16(out, static_cast<std::uint16_t>(v));
}

// A null xor_id reads the address as it stands; otherwise the port and address bytes are unmasked.
// The value holds an unused byte, the family, the port and then the address, so IPv4 needs 8 bytes
// and IPv6 needs 20. Another family or a shorter value gives nullopt.
std::optional<SocketAddress> decode_address(std::span<const std::uint8_t> value, const TransactionId* xor_id) {
  if (value.size() < 4) return std::nullopt;
  std::uint16_t port = be16(value.data() + 2);
  // The port is masked with the cookie's upper half, 0x2112: port 5000 (0x1388) travels as 0x329A,
  // and the same XOR brings it back.
  if (xor_id) port ^= static_cast<std::uint16_t>(kMagicCookie >> 16);
  if (value[1] == 0x01) {
    if (value.size() < 8) return std::nullopt;
    std::array<std::uint8_t, 4> ip{};
    for (std::size_t i = 0; i < 4; ++i) ip[i] = value[4 + i] ^ (xor_id ? kCookieBytes[i] : 0);
    return SocketAddress::v4(ip, port);
  }
  if (value[1] == 0x02) {
    if (value.size() < 20) return std::nullopt;
    std::array<std::uint8_t, 16> ip{};
    for (std::size_t i = 0; i < 16; ++i) {
      std::uint8_t mask = 0;
      // An IPv6 address is longer than the cookie, so bytes 4 to 15 take their mask from the 12
      // bytes of the transaction id.
      if (xor_id) mask = i < 4 ? kCookieBytes[i] : (*xor_id)[i - 4];
      ip[i] = value[4 + i] ^ mask;
    }
    return SocketAddress::v6(ip, port);
  }
  return std::nullopt;
}

// Both fingerprint_matches and add_fingerprint come through here, so the final XOR is the same in
// checking and building.
std::uint32_t crc_of(std::span<const std::uint8_t> bytes) {
  return static_cast<std::uint32_t>(::crc32(0L, bytes.data(), static_cast<uInt>(bytes.size()))) ^ kFingerprintXor;
}

// HMAC-SHA1 over the message's first `end` bytes, its length field read as `length`.
std::array<std::uint8_t, kIntegritySize> hmac_of(std::span<const std::uint8_t> message, std::size_t end,
                                                 std::size_t length, std::string_view key) {
  // Works on a copy because the length field that goes into the HMAC can differ from the one in
  // the message. `end` must be at least 4 for the two writes below; the callers pass an
  // attribute's offset, which lies past the header.
  std::vector<std::uint8_t> input(message.begin(), message.begin() + static_cast<std::ptrdiff_t>(end));
  input[2] = static_cast<std::uint8_t>(length >> 8);
  input[3] = static_cast<std::uint8_t>(length);
  std::array<std::uint8_t, kIntegritySize> out{};
  unsigned int size = 0;
  ::HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), input.data(), input.size(), out.data(), &size);
  return out;
}

}  // namespace

// Checks the fixed header only. The length field is returned as read, without comparing it with
// the datagram's size; parse does that.
std::optional<Header> read_header(std::span<const std::uint8_t> datagram) {
  if (datagram.size() < kHeaderSize) return std::nullopt;
  if ((datagram[0] & 0xC0) != 0) return std::nullopt;
  if (!std::equal(kCookieBytes.begin(), kCookieBytes.end(), datagram.begin() + 4)) return std::nullopt;
  Header h;
  h.type = be16(datagram.data());
  h.length = be16(datagram.data() + 2);
  std::copy_n(datagram.begin() + 8, 12, h.transaction_id.begin());
  return h;
}

// The message must hold at least kHeaderSize + length bytes, as subspan does not check its range.
// parse compares the sizes before it makes a reader.
AttributeReader::AttributeReader(std::span<const std::uint8_t> message, std::uint16_t length)
    : body_(message.subspan(kHeaderSize, length)) {}

// On end or overrun, `out` and the position stay as they were. The value handed out is a view into
// the message, without its padding.
AttributeReader::Step AttributeReader::next(Attribute& out) {
  if (pos_ + 4 > body_.size()) return Step::end;
  const std::uint16_t type = be16(body_.data() + pos_);
  const std::size_t length = be16(body_.data() + pos_ + 2);
  if (pos_ + 4 + length > body_.size()) return Step::overrun;
  out.type = type;
  out.value = body_.subspan(pos_ + 4, length);
  // Counted from the start of the message, not of the body, so parse can store it and the match
  // functions can index the whole message with it.
  last_ = kHeaderSize + pos_;
  // Values are padded to four bytes, but the length field counts the value alone: a 5-byte value
  // moves the position by 4 + 8 = 12.
  pos_ += 4 + ((length + 3) & ~std::size_t{3});
  return Step::attribute;
}

std::optional<SocketAddress> decode_mapped_address(std::span<const std::uint8_t> value) {
  return decode_address(value, nullptr);
}

std::optional<SocketAddress> decode_xor_mapped_address(std::span<const std::uint8_t> value, const TransactionId& id) {
  return decode_address(value, &id);
}

// Checks structure only: whether the CRC and the HMAC are right is asked afterwards through
// fingerprint_matches and integrity_matches. The result keeps a view of the datagram, so the
// buffer must outlive the Message. If an attribute is repeated before MESSAGE-INTEGRITY, the last
// one counts.
std::optional<Message> parse(std::span<const std::uint8_t> datagram) {
  const auto header = read_header(datagram);
  // The length must account for the datagram exactly, so trailing bytes are refused as well as a
  // cut-off message.
  if (!header || header->length % 4 != 0 || kHeaderSize + header->length != datagram.size()) return std::nullopt;
  Message m;
  m.header = *header;
  m.bytes = datagram;
  AttributeReader reader(datagram, header->length);
  Attribute a;
  for (;;) {
    const auto step = reader.next(a);
    if (step == AttributeReader::Step::end) break;
    if (step == AttributeReader::Step::overrun) return std::nullopt;
    if (m.fingerprint_at) return std::nullopt;  // FINGERPRINT must come last
    if (a.type == attribute::kFingerprint) {
      if (a.value.size() != 4) return std::nullopt;
      m.fingerprint_at = reader.last_offset();
      continue;
    }
    // The HMAC covers only what precedes it, so later attributes must not reach the result. They
    // are still walked, and one that overruns the body fails the message.
    if (m.integrity_at) continue;  // only FINGERPRINT counts after MESSAGE-INTEGRITY
    switch (a.type) {
      case attribute::kMessageIntegrity:
        if (a.value.size() != kIntegritySize) return std::nullopt;
        m.integrity_at = reader.last_offset();
        break;
      case attribute::kUsername:
        m.username = std::string_view(reinterpret_cast<const char*>(a.value.data()), a.value.size());
        break;
      case attribute::kPriority:
        if (a.value.size() != 4) return std::nullopt;
        m.priority = be32(a.value.data());
        break;
      case attribute::kUseCandidate: m.use_candidate = true; break;
      case attribute::kIceControlling:
        if (a.value.size() != 8) return std::nullopt;
        m.ice_controlling = be64(a.value.data());
        break;
      case attribute::kIceControlled:
        if (a.value.size() != 8) return std::nullopt;
        m.ice_controlled = be64(a.value.data());
        break;
      case attribute::kErrorCode:
        if (a.value.size() < 4) return std::nullopt;
        // The hundreds sit in the low three bits of the third byte and the rest in the fourth: 4
        // and 87 give 487.
        m.error_code = static_cast<std::uint16_t>((a.value[2] & 0x07) * 100 + a.value[3]);
        break;
      case attribute::kXorMappedAddress:
        m.xor_mapped_address = decode_xor_mapped_address(a.value, header->transaction_id);
        // An address that cannot be decoded fails the whole message instead of leaving the field
        // empty, which would look as if none had been sent.
        if (!m.xor_mapped_address) return std::nullopt;
        break;
      default: break;
    }
  }
  return m;
}

// The CRC covers everything before the attribute, including a header length that already counts
// it. The + 4 steps over the attribute's type and length; parse has made sure that four value
// bytes follow.
bool fingerprint_matches(const Message& message) {
  if (!message.fingerprint_at) return false;
  const std::size_t at = *message.fingerprint_at;
  return crc_of(message.bytes.first(at)) == be32(message.bytes.data() + at + 4);
}

bool integrity_matches(const Message& message, std::string_view key) {
  if (!message.integrity_at) return false;
  const std::size_t at = *message.integrity_at;
  // The length is taken as if the message ended with MESSAGE-INTEGRITY. With the attribute at
  // offset 44 it is 44 + 24 - 20 = 48, even when a FINGERPRINT behind it makes the header say 56.
  const auto expected = hmac_of(message.bytes, at, at + 4 + kIntegritySize - kHeaderSize, key);
  // Constant time: the comparison must not tell an attacker how many bytes matched.
  return CRYPTO_memcmp(expected.data(), message.bytes.data() + at + 4, kIntegritySize) == 0;
}

Builder::Builder(std::uint16_t type, const TransactionId& id) {
  bytes_.reserve(128);
  put16(bytes_, type);
  // A placeholder, right while there are no attributes; add rewrites it after each one.
  put16(bytes_, 0);
  put32(bytes_, kMagicCookie);
  bytes_.insert(bytes_.end(), id.begin(), id.end());
}

void Builder::set_length(std::size_t attributes) {
  bytes_[2] = static_cast<std::uint8_t>(attributes >> 8);
  bytes_[3] = static_cast<std::uint8_t>(attributes);
}

// The value must not point into bytes_, which may reallocate while it is being written.
Builder& Builder::add(std::uint16_t type, std::span<const std::uint8_t> value) {
  put16(bytes_, type);
  put16(bytes_, static_cast<std::uint16_t>(value.size()));
  bytes_.insert(bytes_.end(), value.begin(), value.end());
  // The outer % 4 keeps a value that already fits from getting four extra bytes: 5 bytes get 3
  // zeros, 8 bytes get none.
  bytes_.resize(bytes_.size() + ((4 - value.size() % 4) % 4), 0);
  set_length(bytes_.size() - kHeaderSize);
  return *this;
}

Builder& Builder::add_text(std::uint16_t type, std::string_view text) {
  return add(type, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

Builder& Builder::add_u32(std::uint16_t type, std::uint32_t value) {
  const std::array<std::uint8_t, 4> v{static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
                                      static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
  return add(type, v);
}

Builder& Builder::add_u64(std::uint16_t type, std::uint64_t value) {
  std::array<std::uint8_t, 8> v{};
  for (std::size_t i = 0; i < 8; ++i) v[i] = static_cast<std::uint8_t>(value >> (56 - 8 * i));
  return add(type, v);
}

Builder& Builder::add_flag(std::uint16_t type) { return add(type, {}); }

Builder& Builder::add_xor_address(const SocketAddress& address) {
  std::vector<std::uint8_t> v{0, static_cast<std::uint8_t>(address.is_v4() ? 0x01 : 0x02)};
  put16(v, static_cast<std::uint16_t>(address.port ^ (kMagicCookie >> 16)));
  const auto ip = address.ip_bytes();
  // The mask past the cookie is read from the transaction id that the constructor wrote at offset
  // 8: address byte 4 takes bytes_[8]. This mirrors decode_address.
  for (std::size_t i = 0; i < ip.size(); ++i) v.push_back(ip[i] ^ (i < 4 ? kCookieBytes[i] : bytes_[8 + i - 4]));
  return add(attribute::kXorMappedAddress, v);
}

Builder& Builder::add_error_code(std::uint16_t code, std::string_view reason) {
  // Splits the code as parse joins it: 487 becomes 4 and 87.
  std::vector<std::uint8_t> v{0, 0, static_cast<std::uint8_t>(code / 100), static_cast<std::uint8_t>(code % 100)};
  v.insert(v.end(), reason.begin(), reason.end());
  return add(attribute::kErrorCode, v);
}

// Covers only what has been added so far, so it belongs after every attribute the receiver should
// believe. The MAC is computed with the length the header will have once the attribute is in
// place.
Builder& Builder::add_integrity(std::string_view key) {
  const std::size_t at = bytes_.size();
  const auto mac = hmac_of(bytes_, at, at + 4 + kIntegritySize - kHeaderSize, key);
  return add(attribute::kMessageIntegrity, mac);
}

Builder& Builder::add_fingerprint() {
  const std::size_t at = bytes_.size();
  // The receiver computes the CRC over a header that already counts this 8-byte attribute, so the
  // length is raised first: at offset 68 it becomes 68 + 8 - 20 = 56. Nothing may be added
  // afterwards, as parse refuses attributes behind FINGERPRINT.
  set_length(at + 8 - kHeaderSize);
  const std::uint32_t crc = crc_of(bytes_);
  bytes_.resize(at);
  return add_u32(attribute::kFingerprint, crc);
}

}  // namespace ovist_webrtc::stun
