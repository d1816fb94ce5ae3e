// The cloud's copy of this PC's settings, as it answers a settings report.
#pragma once

#include <optional>
#include <string_view>

#include "protocol/id.h"
#include "protocol/json.h"
#include "protocol/quantities.h"
#include "protocol/settings/pc_settings.h"

namespace ovist_protocol::settings {

namespace json = ovist_protocol::json;

struct PcSettingsMirror {
  DeviceId device_id;
  // As the PC last reported them.
  std::optional<PcSettings> settings;
  std::optional<UnixMillis> reported_at;
  // Held for this PC and not taken yet.
  std::optional<PcSettings> pending;
  std::optional<UnixMillis> pending_since;

  static constexpr std::string_view kJsonName = "PcSettingsMirror";
  static constexpr auto fields() {
    using S = PcSettingsMirror;
    return json::fields(json::field("deviceId", &S::device_id), json::field("settings", &S::settings),
                        json::field("reportedAt", &S::reported_at), json::field("pending", &S::pending),
                        json::field("pendingSince", &S::pending_since));
  }
  bool operator==(const PcSettingsMirror&) const = default;
};

}  // namespace ovist_protocol::settings

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
extern template struct RecordCodec<settings::PcSettingsMirror>;
}  // namespace ovist_protocol::json
