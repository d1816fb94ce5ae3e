// Random values through RAND_bytes.
#include "random.h"

#include <openssl/rand.h>

#include <vector>

namespace ovist_webrtc {

bool random_fill(std::span<std::uint8_t> out) {
  // An empty span succeeds without calling RAND_bytes.
  return out.empty() || ::RAND_bytes(out.data(), static_cast<int>(out.size())) == 1;
}

std::optional<std::uint64_t> random_u64() {
  std::uint8_t b[8];
  if (!random_fill(b)) return std::nullopt;
  std::uint64_t v = 0;
  // The first random byte ends up as the most significant one.
  for (std::uint8_t x : b) v = (v << 8) | x;
  return v;
}

std::optional<std::string> random_ice_text(std::size_t size) {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<std::uint8_t> b(size);
  if (!random_fill(b)) return std::nullopt;
  std::string out;
  // kChars has 64 characters, so the low six bits always index within it, and each character is
  // reached by exactly 4 of the 256 byte values.
  for (std::uint8_t x : b) out += kChars[x & 63];
  return out;
}

}  // namespace ovist_webrtc
