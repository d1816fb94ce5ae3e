// The library's totals, reported in the diagnostics report.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "protocol/json.h"
#include "protocol/quantities.h"

namespace ovist_protocol::library {

namespace json = ovist_protocol::json;

struct LibraryStats {
  // Every session row, trashed ones included.
  std::uint32_t sessions = 0;
  // Clips not in the trash.
  std::uint32_t clips = 0;
  // Present placements on this PC, with or without a volume; counts copies, not clips.
  std::uint32_t local_clips = 0;
  // Kept segments plus clips that have a file.
  Bytes bytes;
  // Start of the earliest session; none when there is no session.
  std::optional<UnixMillis> oldest_session_at;
  static constexpr std::string_view kJsonName = "LibraryStats";
  static constexpr auto fields() {
    using S = LibraryStats;
    return json::fields(json::field("sessions", &S::sessions), json::field("clips", &S::clips),
                        json::field("localClips", &S::local_clips), json::field("bytes", &S::bytes),
                        json::field("oldestSessionAt", &S::oldest_session_at));
  }
  bool operator==(const LibraryStats&) const = default;
};

}  // namespace ovist_protocol::library

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
extern template struct RecordCodec<library::LibraryStats>;
}  // namespace ovist_protocol::json
