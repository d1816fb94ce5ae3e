// The stack's random values, from OpenSSL's RAND_bytes: ICE credentials, tie-breakers,
// transaction ids, the answer's session id and consent jitter. Nothing when the source fails.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace ovist_webrtc {

bool random_fill(std::span<std::uint8_t> out);
std::optional<std::uint64_t> random_u64();
// `size` characters of ICE's character set (letters, digits, "+" and "/").
std::optional<std::string> random_ice_text(std::size_t size);

}  // namespace ovist_webrtc
