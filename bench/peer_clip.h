// The benchmark peers' clip records: the shape of library::Clip with plain members, filled by
// RapidJSON and simdjson from the same text the project's reader reads.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/library/clip.h"

namespace bench_peer {

namespace library = ovist_protocol::library;

using Uuid16 = std::array<std::uint8_t, 16>;
// A name's position is its number: state_index("removing") gives 2, the value Placement::state
// would hold.
constexpr std::string_view kStates[] = {"copying", "present", "removing", "failed"};

// Either the cloud or a device. Equality compares every member, so a cloud location must leave
// `device` zeroed and `volume` empty to match another one.
struct Location {
  bool cloud = false;
  Uuid16 device{};
  std::optional<Uuid16> volume;
  bool operator==(const Location&) const = default;
};
struct Placement {
  Location location;
  int state = 0;
  std::uint64_t bytes = 0;
  std::optional<std::string> checksum;
  std::int64_t updated_at = 0;
  bool operator==(const Placement&) const = default;
};
struct Game {
  std::string id, name;
  bool operator==(const Game&) const = default;
};
struct Clip {
  Uuid16 id{}, session_id{};
  std::int64_t start = 0, end = 0;
  std::string title;
  std::optional<Game> game;
  std::int64_t created_at = 0;
  bool timeline_cut = false;  // else a hotkey origin with `seconds`
  std::uint32_t seconds = 0;
  std::optional<std::string> failed;  // the state: ready, or failed with a reason
  std::vector<std::string> tags;
  bool starred = false, reviewed = false;
  std::optional<std::int64_t> deleted_at;
  std::optional<std::uint64_t> size;
  Uuid16 recorded_on{};
  std::vector<Placement> placements;
  // Memberwise, so the order of `tags` and `placements` counts: the same entries in another order
  // compare unequal.
  bool operator==(const Clip&) const = default;
};

inline int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
// Accepts the 36-character dashed form, with digits in either case. On false, `out` may already
// hold the bytes decoded before the bad digit.
inline bool parse_uuid(std::string_view s, Uuid16& out) {
  // The length is tested first, which keeps the fixed indexes here and in the loop within the
  // text.
  if (s.size() != 36 || s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') return false;
  std::size_t k = 0;
  // Each step passes one digit pair, or a pair and the dash behind it: from 6 the next index is 9,
  // past the dash at 8. The 16 pairs fill `out` exactly.
  for (std::size_t i = 0; i < 36; i += (i == 6 || i == 11 || i == 16 || i == 21) ? 3 : 2) {
    int hi = hex(s[i]), lo = hex(s[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[k++] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return true;
}
// Writes exactly 36 lowercase characters and no terminating null, so `out` needs room for 36.
inline void uuid_text(const Uuid16& u, char* out) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) *out++ = '-';
    *out++ = kHex[u[i] >> 4];
    *out++ = kHex[u[i] & 15];
  }
}
inline int state_index(std::string_view s) {
  for (int i = 0; i < 4; ++i)
    if (kStates[i] == s) return i;
  return -1;
}

inline std::vector<Clip> from_library(const std::vector<library::Clip>& clips) {
  std::vector<Clip> out;
  for (const auto& c : clips) {
    Clip p;
    p.id = c.id.uuid.bytes();
    p.session_id = c.session_id.uuid.bytes();
    p.start = c.range.start.value;
    p.end = c.range.end.value;
    p.title = c.title;
    if (c.game) p.game = Game{c.game->id.value, c.game->name};
    p.created_at = c.created_at.value;
    // Any origin other than a hotkey counts as a timeline cut and leaves `seconds` at 0.
    if (auto* h = c.origin.get<library::HotkeyOrigin>()) p.seconds = h->seconds;
    else p.timeline_cut = true;
    // Every state but ClipFailed leaves `failed` empty, which stands for ready.
    if (auto* f = c.state.get<library::ClipFailed>()) p.failed = f->reason;
    p.tags = c.tags;
    p.starred = c.starred;
    p.reviewed = c.reviewed;
    if (c.deleted_at) p.deleted_at = c.deleted_at->value;
    if (c.size) p.size = c.size->value;
    p.recorded_on = c.recorded_on.uuid.bytes();
    for (const auto& m : c.placements) {
      Placement q;
      if (auto* d = m.location.get<library::DeviceLocation>()) {
        q.location.device = d->device_id.uuid.bytes();
        if (d->volume_id) q.location.volume = d->volume_id->uuid.bytes();
      } else {
        q.location.cloud = true;
      }
      // Keeps the enumerator's own number, so it equals a state_index result only while the enum
      // follows the order of kStates.
      q.state = static_cast<int>(m.state);
      q.bytes = m.bytes;
      q.checksum = m.checksum;
      q.updated_at = m.updated_at.value;
      p.placements.push_back(std::move(q));
    }
    out.push_back(std::move(p));
  }
  return out;
}

// simdjson's on-demand reader over one text, padded once (simdjson_clip_reader.cc).
class SimdjsonClipReader {
 public:
  explicit SimdjsonClipReader(const std::string& text);
  ~SimdjsonClipReader();
  std::optional<std::vector<Clip>> read();

 private:
  struct State;
  // State is incomplete here, so the destructor has to be defined where State is complete. The
  // unique_ptr also makes the reader non-copyable.
  std::unique_ptr<State> state_;
};

}  // namespace bench_peer
