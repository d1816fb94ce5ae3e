// Storage volumes: folders on the PC's drives that hold footage, and how footage leaves them.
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

enum class VolumeRole { record, overflow, pinned };
constexpr auto json_enum_names(VolumeRole) {
  return json::EnumNames<3>{"VolumeRole", {"record", "overflow", "pinned"}};
}

// A retiring volume's footage moves to the volume `to`.
struct MoveFootageTo {
  VolumeId to;
  static constexpr std::string_view kTag = "moveTo";
  static constexpr auto fields() { return json::fields(json::field("to", &MoveFootageTo::to)); }
  bool operator==(const MoveFootageTo&) const = default;
};
// A retiring volume's footage stays until it expires.
using ExpireFootage = json::Unit<"expire">;

struct RetiringFootage : json::Tagged<MoveFootageTo, ExpireFootage> {
  static constexpr std::string_view kJsonName = "RetiringFootage";
  using Tagged::Tagged;
};

using ActiveVolume = json::Unit<"active">;

// The volume takes nothing new and is being emptied; `started_with` is the footage it held
// when its retirement began.
struct RetiringVolume {
  RetiringFootage footage;
  std::uint64_t started_with = 0;
  static constexpr std::string_view kTag = "retiring";
  static constexpr auto fields() {
    using S = RetiringVolume;
    return json::fields(json::field("footage", &S::footage), json::field("startedWith", &S::started_with));
  }
  bool operator==(const RetiringVolume&) const = default;
};

struct VolumeState : json::Tagged<ActiveVolume, RetiringVolume> {
  static constexpr std::string_view kJsonName = "VolumeState";
  using Tagged::Tagged;
  bool active() const { return is<ActiveVolume>(); }
};

struct StorageVolume {
  VolumeId id;
  std::string path;
  std::string label;
  // No value: no cap, the whole drive.
  std::optional<std::uint64_t> cap_bytes;
  VolumeRole role = VolumeRole::record;
  VolumeState state;
  static constexpr std::string_view kJsonName = "StorageVolume";
  static constexpr auto fields() {
    using S = StorageVolume;
    return json::fields(json::field("id", &S::id), json::field("path", &S::path), json::field("label", &S::label),
                        json::field("capBytes", &S::cap_bytes), json::field("role", &S::role),
                        json::field("state", &S::state).defaulted().omit_if([](const VolumeState& s) {
                          return s.active();
                        }));
  }
  bool operator==(const StorageVolume&) const = default;
};

struct MoveOlder {
  std::uint32_t after_days = 0;
  VolumeId to;
  static constexpr std::string_view kJsonName = "MoveOlder";
  static constexpr auto fields() {
    using S = MoveOlder;
    return json::fields(json::field("afterDays", &S::after_days), json::field("to", &S::to));
  }
  bool operator==(const MoveOlder&) const = default;
};

enum class WhenFull { move_oldest, delete_oldest };
constexpr auto json_enum_names(WhenFull) {
  return json::EnumNames<2>{"WhenFull", {"moveOldest", "deleteOldest"}};
}

struct VolumePolicy {
  // No value: footage never moves by age.
  std::optional<MoveOlder> move_older;
  WhenFull when_full = WhenFull::move_oldest;
  static constexpr std::string_view kJsonName = "VolumePolicy";
  static constexpr auto fields() {
    using S = VolumePolicy;
    return json::fields(json::field("moveOlder", &S::move_older), json::field("whenFull", &S::when_full));
  }
  bool operator==(const VolumePolicy&) const = default;
};

}  // namespace ovist_protocol::library

namespace ovist_protocol::json {

// `started_with` shows as Bytes in the diagnostic form; the JSON forms are the shared ones.
template <>
struct Diagnostic<library::VolumeState> {
  using T = library::VolumeState;
  static void debug(std::string& out, const T& v) {
    std::visit(
        [&](const auto& alt) {
          using V = std::decay_t<decltype(alt)>;
          if constexpr (std::is_same_v<V, library::RetiringVolume>) {
            out += "Retiring { footage: " + debug_form(alt.footage) + ", started_with: " +
                   debug_form(Bytes{alt.started_with}) + " }";
          } else {
            out += pascal_case(V::kTag);
            debug_members(out, alt);
          }
        },
        v.value);
  }
};

}  // namespace ovist_protocol::json

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
extern template struct TaggedCodec<library::RetiringFootage>;
extern template struct TaggedCodec<library::VolumeState>;
extern template struct RecordCodec<library::StorageVolume>;
extern template struct RecordCodec<library::MoveOlder>;
extern template struct RecordCodec<library::VolumePolicy>;
}  // namespace ovist_protocol::json
