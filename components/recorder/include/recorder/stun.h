// Decoding the XOR-MAPPED-ADDRESS attribute of a STUN Binding Success Response: the public
// address of the playback peer's UDP socket. Pure: no state, no logging, no allocation.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "recorder/net/socket_address.h"

namespace ovist_recorder::stun {

using TransactionId = std::array<std::uint8_t, 12>;

// `value` is the attribute's value at the length its header declares; `transaction_id` the
// message's. Nothing for a value too short for its family or an unknown family. Bytes past the
// 8th (IPv4) or 20th (IPv6) are ignored, and so is the reserved first byte.
std::optional<net::SocketAddress> decode_xor_mapped_address(std::span<const std::uint8_t> value,
                                                            const TransactionId& transaction_id);

}  // namespace ovist_recorder::stun
