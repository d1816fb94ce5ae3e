// Version-7 UUIDs with the dedicated counter method (42 counter bits, process-wide), and the
// standard text forms.
#include "protocol/uuid.h"

#include <sys/random.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "protocol/json/error.h"
#include "protocol/json/number_format.h"

namespace ovist_protocol {
namespace {

void random_bytes(void* out, std::size_t n) {
  auto* p = static_cast<unsigned char*>(out);
  // getrandom may deliver fewer bytes than asked, so pointer and count advance by what arrived
  // until the buffer is full.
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
  // A clock set before 1970 counts as 0; a plain cast would turn the negative count into a huge
  // time.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// Gives 0 to 15 for a hex digit of either case and -1 for other characters. Being constexpr, it
// also fills the lookup table in parse.
constexpr int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Takes a time and counter pair larger than the previous one under the lock, then packs it high
// bits first, so later ids from this process sort after earlier ones.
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
    // Only a strictly later millisecond reseeds. When the clock stands still or steps back, the
    // stored time stays and the counter goes up, which keeps the order.
    if (now > state.ms) {
      std::uint64_t seed;
      random_bytes(&seed, sizeof seed);
      state.ms = now;
      // The seed has at most 41 bits, so at least 2^41 increments fit before the counter reaches
      // its maximum.
      state.counter = seed & (kCounterMax >> 1);  // top bit clear leaves room to count
    } else if (state.counter < kCounterMax) {
      ++state.counter;
    } else {
      ++state.ms;  // counter exhausted: borrow the next millisecond
      std::uint64_t seed;
      random_bytes(&seed, sizeof seed);
      state.counter = seed & (kCounterMax >> 1);
    }
    // Copied while the lock is held, so that another thread can't change one of the pair between
    // the two reads.
    ms = state.ms;
    counter = state.counter;
  }
  // The random tail needs no shared state and is drawn outside the lock.
  std::uint32_t tail;
  random_bytes(&tail, sizeof tail);

  std::array<std::uint8_t, 16> b{};
  // The 48-bit time goes in big-endian: i = 0 shifts by 40 for the top byte, i = 5 by 0 for the
  // lowest.
  for (int i = 0; i < 6; ++i) b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(ms >> (40 - 8 * i));
  // rand_a: the counter's top 12 bits; rand_b: 2 variant bits, 30 counter bits, 32 random bits.
  std::uint64_t hi12 = counter >> 30;
  std::uint64_t lo30 = counter & ((std::uint64_t{1} << 30) - 1);
  // The high nibble is the version, 7; the low one takes the top 4 of the 12 bits in hi12.
  b[6] = static_cast<std::uint8_t>(0x70 | (hi12 >> 8));
  b[7] = static_cast<std::uint8_t>(hi12 & 0xFF);
  // A 30-bit value shifted by 24 leaves 6 bits, which fit below the two variant bits 10.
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

// Writes exactly 36 characters, 32 digits and 4 hyphens, without a terminating null; the caller
// provides the room.
void Uuid::write_text(char* out) const {
  static constexpr char kHex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) *out++ = '-';
    *out++ = kHex[bytes_[i] >> 4];
    *out++ = kHex[bytes_[i] & 15];
  }
}

std::string Uuid::to_string() const {
  std::string out(36, '\0');
  write_text(out.data());
  return out;
}

// Tries the usual form without branching on each digit. Whatever fails there goes through the
// slower path, which reads the other forms and words the faults.
std::expected<Uuid, std::string> Uuid::parse(std::string_view text) {
  // The usual form first: 36 characters, hyphens at 8, 13, 18 and 23.
  if (text.size() == 36 && text[8] == '-' && text[13] == '-' && text[18] == '-' && text[23] == '-') {
    static constexpr auto kDigit = [] {
      std::array<std::int8_t, 256> t{};
      for (auto& v : t) v = -1;
      for (int c = 0; c < 256; ++c) t[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(hex(static_cast<char>(c)));
      return t;
    }();
    // Offsets of the first digit of each byte; the jumps from 6 to 9, 11 to 14, 16 to 19 and 21 to
    // 24 step over the hyphens.
    static constexpr std::uint8_t kAt[16] = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};
    std::array<std::uint8_t, 16> b;
    int bad = 0;
    for (std::size_t i = 0; i < 16; ++i) {
      int hi = kDigit[static_cast<unsigned char>(text[kAt[i]])];
      int lo = kDigit[static_cast<unsigned char>(text[kAt[i] + 1u])];
      // An invalid digit is -1, whose sign bit stays set in bad through the later ORs, so one test
      // after the loop covers all 32 digits.
      bad |= hi | lo;
      b[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    if (bad >= 0) return Uuid(b);
  }
  std::string_view s = text;
  // Must come before s.front() below, which needs a non-empty view.
  if (s.empty()) return std::unexpected(std::string("invalid length: expected 36 characters, found 0"));
  // Braces and the URN prefix hold only the hyphenated form: the 32 bare digits inside them are
  // refused as one group of the wrong length.
  bool wrapped = true;
  if (s.starts_with("urn:uuid:")) s.remove_prefix(9);
  else if (s.front() == '{') {
    if (s.size() < 2 || s.back() != '}')
      return std::unexpected(std::string("invalid braces: expected a closing `}`"));
    s = s.substr(1, s.size() - 2);
  } else {
    wrapped = false;
  }
  // Where each of the 32 digits stands in `s`.
  std::array<std::uint8_t, 32> at{};
  if (!wrapped && s.size() == 32 && s.find('-') == std::string_view::npos) {
    for (std::size_t i = 0; i < 32; ++i) at[i] = static_cast<std::uint8_t>(i);
  } else {
    // Hyphenated: five groups of 8, 4, 4, 4 and 12 digits.
    static constexpr std::size_t kGroups[5] = {8, 4, 4, 4, 12};
    std::size_t group = 0, start = 0, digit = 0;
    // Runs one step past the last character so that the end of the text closes the final group as
    // a hyphen would.
    for (std::size_t i = 0; i <= s.size(); ++i) {
      if (i == s.size() || s[i] == '-') {
        if (group >= 5) return std::unexpected(fmt::format("invalid group count: expected 5, found more"));
        std::size_t len = i - start;
        // The exact length check also bounds the writes to the digit table: five accepted groups
        // add up to 32 positions.
        if (len != kGroups[group])
          return std::unexpected(
              fmt::format("invalid group length in group {}: expected {}, found {}", group, kGroups[group], len));
        for (std::size_t k = start; k < i; ++k) at[digit++] = static_cast<std::uint8_t>(k);
        ++group;
        start = i + 1;
      }
    }
    // Catches texts that end early: "12345678-1234" passes both length checks but has only 2
    // groups.
    if (group != 5) return std::unexpected(fmt::format("invalid group count: expected 5, found {}", group));
  }
  std::array<std::uint8_t, 16> b{};
  for (std::size_t i = 0; i < 32; ++i) {
    int v = hex(s[at[i]]);
    if (v < 0)
      return std::unexpected(fmt::format("invalid character: expected [0-9a-fA-F-], found `{}`",
                                         json::fault::input(s.substr(at[i], std::max<std::size_t>(1, json::utf8_length(s, at[i]))))));
    // Even digits set the high nibble and odd ones fill the low: "a7" gives 0xA0, then 0xA7.
    if (i % 2 == 0) b[i / 2] = static_cast<std::uint8_t>(v << 4);
    else b[i / 2] |= static_cast<std::uint8_t>(v);
  }
  return Uuid(b);
}

}  // namespace ovist_protocol
