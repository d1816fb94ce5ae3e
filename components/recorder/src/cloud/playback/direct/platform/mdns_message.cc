// DNS messages for mDNS: the A and AAAA query, and the records of responses read in place, names
// through compression pointers that may only point backwards.
#include <algorithm>

#include "recorder/cloud/playback/direct/platform/mdns.h"

namespace ovist_recorder::cloud::playback::direct {
namespace {

constexpr std::uint16_t kTypeA = 1;
constexpr std::uint16_t kTypeAaaa = 28;
constexpr std::uint16_t kClassIn = 1;
constexpr std::size_t kMaxRecords = 256;

std::uint16_t be16(std::span<const std::uint8_t> m, std::size_t at) {
  return static_cast<std::uint16_t>((m[at] << 8) | m[at + 1]);
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_name(std::string_view a, std::string_view b) {
  auto strip = [](std::string_view s) { return s.ends_with('.') ? s.substr(0, s.size() - 1) : s; };
  a = strip(a);
  b = strip(b);
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// The name at `at`; `at` moves past it (past the first pointer when there is one).
std::optional<std::string> read_name(std::span<const std::uint8_t> m, std::size_t& at) {
  std::string name;
  std::size_t pos = at;
  bool jumped = false;
  for (int labels = 0; labels < 128; ++labels) {
    if (pos >= m.size()) return std::nullopt;
    const std::uint8_t len = m[pos];
    if (len == 0) {
      if (!jumped) at = pos + 1;
      return name.empty() ? "." : name;
    }
    if ((len & 0xC0) == 0xC0) {
      if (pos + 1 >= m.size()) return std::nullopt;
      const std::size_t target = ((len & 0x3F) << 8) | m[pos + 1];
      if (target >= pos) return std::nullopt;  // only backwards: no loops
      if (!jumped) at = pos + 2;
      jumped = true;
      pos = target;
      continue;
    }
    if ((len & 0xC0) != 0 || pos + 1 + len > m.size()) return std::nullopt;
    name.append(reinterpret_cast<const char*>(m.data()) + pos + 1, len);
    name += '.';
    if (name.size() > 255) return std::nullopt;
    pos += 1 + len;
  }
  return std::nullopt;
}

void put_name(std::vector<std::uint8_t>& out, std::string_view name) {
  while (!name.empty()) {
    const std::size_t dot = name.find('.');
    const std::string_view label = name.substr(0, dot);
    out.push_back(static_cast<std::uint8_t>(std::min<std::size_t>(label.size(), 63)));
    out.insert(out.end(), label.begin(), label.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(label.size(), 63)));
    if (dot == std::string_view::npos) break;
    name.remove_prefix(dot + 1);
  }
  out.push_back(0);
}

}  // namespace

std::vector<std::uint8_t> mdns_query(std::string_view name) {
  std::vector<std::uint8_t> out{0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0};
  put_name(out, name);
  out.insert(out.end(), {0, kTypeA, 0, kClassIn});
  out.insert(out.end(), {0xC0, 12, 0, kTypeAaaa, 0, kClassIn});  // the same name, by pointer
  return out;
}

std::vector<net::SocketAddress> mdns_addresses_for(std::span<const std::uint8_t> m, std::string_view name) {
  std::vector<net::SocketAddress> out;
  if (m.size() < 12) return out;
  const std::uint16_t flags = be16(m, 2);
  if (!(flags & 0x8000) || (flags & 0x7800) != 0 || (flags & 0x000F) != 0) return out;
  const std::size_t questions = be16(m, 4);
  const std::size_t records = std::min<std::size_t>(kMaxRecords, std::size_t{be16(m, 6)} + be16(m, 8) + be16(m, 10));
  std::size_t at = 12;
  for (std::size_t i = 0; i < questions && i < kMaxRecords; ++i) {
    if (!read_name(m, at) || at + 4 > m.size()) return {};
    at += 4;
  }
  for (std::size_t i = 0; i < records; ++i) {
    const auto owner = read_name(m, at);
    if (!owner || at + 10 > m.size()) return out;
    const std::uint16_t type = be16(m, at);
    const std::uint16_t cls = be16(m, at + 2) & 0x7FFF;
    const bool expired = be16(m, at + 4) == 0 && be16(m, at + 6) == 0;
    const std::size_t length = be16(m, at + 8);
    at += 10;
    if (at + length > m.size()) return out;
    if (cls == kClassIn && !expired && same_name(*owner, name)) {
      if (type == kTypeA && length == 4) {
        net::Ipv4SocketAddress v4;
        std::copy_n(m.begin() + static_cast<std::ptrdiff_t>(at), 4, v4.address.begin());
        out.emplace_back(v4);
      } else if (type == kTypeAaaa && length == 16) {
        net::Ipv6SocketAddress v6;
        std::copy_n(m.begin() + static_cast<std::ptrdiff_t>(at), 16, v6.address.begin());
        out.emplace_back(v6);
      }
    }
    at += length;
  }
  return out;
}

}  // namespace ovist_recorder::cloud::playback::direct
