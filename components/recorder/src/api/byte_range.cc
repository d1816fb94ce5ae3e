// Single byte ranges.
#include "byte_range.h"

#include <optional>
#include <vector>

namespace ovist_recorder::api {
namespace {

// parse_range cuts the header at "=", checks the unit, splits the rest at commas and has each
// trimmed piece read by spec. One malformed piece makes the whole header unsatisfiable. Only a
// single remaining range is resolved against the file size.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::optional<std::uint64_t> number(std::string_view s) {
  // Nineteen digits always fit in 64 bits, so the sum below cannot overflow.
  if (s.empty() || s.size() > 19) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

bool unit_is_bytes(std::string_view unit) {
  if (unit.size() != 5) return false;
  for (std::size_t i = 0; i < 5; ++i)
    if ((unit[i] | 0x20) != "bytes"[i]) return false;
  return true;
}

// One range-spec: first and optional last, or a suffix length.
struct Spec {
  // When empty, `last` holds a suffix length and not a position.
  std::optional<std::uint64_t> first;
  std::optional<std::uint64_t> last;
};

std::optional<Spec> spec(std::string_view s) {
  const auto dash = s.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto a = s.substr(0, dash);
  const auto b = s.substr(dash + 1);
  Spec out;
  if (a.empty()) {
    auto n = number(b);
    if (!n) return std::nullopt;
    out.last = n;
    return out;
  }
  out.first = number(a);
  if (!out.first) return std::nullopt;
  if (!b.empty()) {
    out.last = number(b);
    // "5-2" is refused, while "5-5" is one byte.
    if (!out.last || *out.last < *out.first) return std::nullopt;
  }
  return out;
}

}  // namespace

RangeOutcome parse_range(std::string_view header, std::uint64_t size) {
  const auto eq = header.find('=');
  if (eq == std::string_view::npos || !unit_is_bytes(header.substr(0, eq))) return UnsatisfiableRange{};
  std::vector<Spec> specs;
  std::string_view rest = header.substr(eq + 1);
  for (;;) {
    const auto comma = rest.find(',');
    auto piece = trim(rest.substr(0, comma));
    // Empty list items are skipped, so "bytes=0-1,," still counts as one range.
    if (!piece.empty()) {
      auto s = spec(piece);
      if (!s) return UnsatisfiableRange{};
      specs.push_back(*s);
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (specs.empty()) return UnsatisfiableRange{};
  if (specs.size() > 1) return MultipleRanges{};
  const Spec& s = specs.front();
  if (!s.first) {
    // The last `n` bytes.
    if (*s.last == 0 || size == 0) return UnsatisfiableRange{};
    // With 1000 bytes, "-200" gives 800-999 and "-5000" gives 0-999.
    const std::uint64_t n = std::min(*s.last, size);
    return ByteRange{size - n, size - 1};
  }
  if (*s.first >= size) return UnsatisfiableRange{};
  // `size - 1` cannot wrap: a size of 0 was refused by the check above.
  const std::uint64_t last = s.last ? std::min(*s.last, size - 1) : size - 1;
  return ByteRange{*s.first, last};
}

}  // namespace ovist_recorder::api
