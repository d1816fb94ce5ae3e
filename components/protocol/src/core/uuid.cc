// Version-7 UUIDs with the dedicated counter method (42 counter bits, process-wide), and the
// standard text forms.
#include "protocol/uuid.h"

#include <sys/random.h>

#include <chrono>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

namespace ovist_protocol {
namespace {

void random_bytes(void* out, std::size_t n) {
  auto* p = static_cast<unsigned char*>(out);
  while (n > 0) {
    ssize_t got = getrandom(p, n, 0);
    if (got <= 0) continue;
    p += got;
    n -= static_cast<std::size_t>(got);
  }
}

std::uint64_t unix_ms() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Uuid Uuid::new_v7() {
  // One generator per process: time and counter move together under the lock.
  struct State {
    std::mutex lock;
    std::uint64_t ms = 0;
    std::uint64_t counter = 0;  // 42 bits
  };
  static State state;
  constexpr std::uint64_t kCounterMax = (std::uint64_t{1} << 42) - 1;

  std::uint64_t ms, counter;
  {
    std::lock_guard guard(state.lock);
    std::uint64_t now = unix_ms();
    if (now > state.ms) {
      std::uint64_t seed;
      random_bytes(&seed, sizeof seed);
      state.ms = now;
      state.counter = seed & (kCounterMax >> 1);  // top bit clear leaves room to count
    } else if (state.counter < kCounterMax) {
      ++state.counter;
    } else {
      ++state.ms;  // counter exhausted: borrow the next millisecond
      std::uint64_t seed;
      random_bytes(&seed, sizeof seed);
      state.counter = seed & (kCounterMax >> 1);
    }
    ms = state.ms;
    counter = state.counter;
  }
  std::uint32_t tail;
  random_bytes(&tail, sizeof tail);

  std::array<std::uint8_t, 16> b{};
  for (int i = 0; i < 6; ++i) b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(ms >> (40 - 8 * i));
  // rand_a: the counter's top 12 bits; rand_b: 2 variant bits, 30 counter bits, 32 random bits.
  std::uint64_t hi12 = counter >> 30;
  std::uint64_t lo30 = counter & ((std::uint64_t{1} << 30) - 1);
  b[6] = static_cast<std::uint8_t>(0x70 | (hi12 >> 8));
  b[7] = static_cast<std::uint8_t>(hi12 & 0xFF);
  b[8] = static_cast<std::uint8_t>(0x80 | (lo30 >> 24));
  b[9] = static_cast<std::uint8_t>((lo30 >> 16) & 0xFF);
  b[10] = static_cast<std::uint8_t>((lo30 >> 8) & 0xFF);
  b[11] = static_cast<std::uint8_t>(lo30 & 0xFF);
  b[12] = static_cast<std::uint8_t>(tail >> 24);
  b[13] = static_cast<std::uint8_t>(tail >> 16);
  b[14] = static_cast<std::uint8_t>(tail >> 8);
  b[15] = static_cast<std::uint8_t>(tail);
  return Uuid(b);
}

std::string Uuid::to_string() const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[bytes_[i] >> 4];
    out += kHex[bytes_[i] & 15];
  }
  return out;
}

std::expected<Uuid, std::string> Uuid::parse(std::string_view text) {
  std::string_view s = text;
  if (s.empty()) return std::unexpected(std::string("invalid length: expected 36 characters, found 0"));
  if (s.starts_with("urn:uuid:")) s.remove_prefix(9);
  else if (s.front() == '{') {
    if (s.size() < 2 || s.back() != '}')
      return std::unexpected(std::string("invalid braces: expected a closing `}`"));
    s = s.substr(1, s.size() - 2);
  }
  std::array<std::uint8_t, 16> b{};
  auto digits = [&](std::string_view hexs) -> std::expected<void, std::string> {
    for (std::size_t i = 0; i < 32; ++i) {
      int v = hex(hexs[i]);
      if (v < 0)
        return std::unexpected(fmt::format("invalid character: expected [0-9a-fA-F-], found `{}`", hexs[i]));
      if (i % 2 == 0) b[i / 2] = static_cast<std::uint8_t>(v << 4);
      else b[i / 2] |= static_cast<std::uint8_t>(v);
    }
    return {};
  };
  if (s.size() == 32 && s.find('-') == std::string_view::npos) {
    if (auto r = digits(s); !r) return std::unexpected(r.error());
    return Uuid(b);
  }
  // Hyphenated: five groups of 8, 4, 4, 4 and 12 digits.
  static constexpr std::size_t kGroups[5] = {8, 4, 4, 4, 12};
  std::string joined;
  std::size_t group = 0, start = 0;
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == '-') {
      if (group >= 5) return std::unexpected(fmt::format("invalid group count: expected 5, found more"));
      std::size_t len = i - start;
      if (len != kGroups[group])
        return std::unexpected(
            fmt::format("invalid group length in group {}: expected {}, found {}", group, kGroups[group], len));
      joined.append(s.substr(start, len));
      ++group;
      start = i + 1;
    }
  }
  if (group != 5) return std::unexpected(fmt::format("invalid group count: expected 5, found {}", group));
  if (auto r = digits(joined); !r) return std::unexpected(r.error());
  return Uuid(b);
}

}  // namespace ovist_protocol
