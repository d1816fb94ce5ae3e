// The measured state of one storage volume, as clients are told it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/id.h"
#include "protocol/json.h"
#include "protocol/quantities.h"

namespace ovist_protocol::library {

namespace json = ovist_protocol::json;

// Why a retiring volume's footage is not moving.
enum class MoveStall { target_full, target_disconnected, source_disconnected };
constexpr auto json_enum_names(MoveStall) {
  return json::EnumNames<3>{"MoveStall", {"targetFull", "targetDisconnected", "sourceDisconnected"}};
}

struct RetiringProgress {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::optional<MoveStall> stalled;
  static constexpr std::string_view kJsonName = "RetiringProgress";
  static constexpr auto fields() {
    using S = RetiringProgress;
    return json::fields(json::field("done", &S::done), json::field("total", &S::total),
                        json::field("stalled", &S::stalled));
  }
  bool operator==(const RetiringProgress&) const = default;
};

// Progress of a retirement that began with `started_with` bytes and still holds `held`:
// the total never falls below what is held, so done is never negative.
RetiringProgress retiring_progress(std::uint64_t started_with, std::uint64_t held);

struct VolumeStatus {
  VolumeId id;
  std::string path;
  bool connected = false;
  // When the volume was last found connected; none when it never was.
  std::optional<UnixMillis> last_seen;
  std::uint64_t used = 0;
  std::uint64_t free = 0;
  std::uint64_t total = 0;
  std::uint32_t clips = 0;
  std::optional<RetiringProgress> retiring;
  static constexpr std::string_view kJsonName = "VolumeStatus";
  static constexpr auto fields() {
    using S = VolumeStatus;
    return json::fields(json::field("id", &S::id), json::field("path", &S::path),
                        json::field("connected", &S::connected), json::field("lastSeen", &S::last_seen),
                        json::field("used", &S::used), json::field("free", &S::free), json::field("total", &S::total),
                        json::field("clips", &S::clips), json::field("retiring", &S::retiring).omit_if_none());
  }
  bool operator==(const VolumeStatus&) const = default;
};

}  // namespace ovist_protocol::library

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
extern template struct RecordCodec<library::RetiringProgress>;
extern template struct RecordCodec<library::VolumeStatus>;
}  // namespace ovist_protocol::json
