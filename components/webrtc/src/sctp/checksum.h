// The SCTP packet checksum (CRC32c), in the form the packet's common header carries it: with the
// SSE 4.2 instruction where the processor has it (a tenth of the table's cost on a full packet),
// else usrsctp's own table.
#pragma once

#include <cstdint>
#include <span>

namespace ovist_webrtc::sctp {

std::uint32_t crc32c(std::span<const std::uint8_t> bytes);

// Fills the checksum of a whole packet (its common header's third word).
void seal(std::span<std::uint8_t> packet);

}  // namespace ovist_webrtc::sctp
