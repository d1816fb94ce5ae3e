// The in-game overlay: shown or not, and in which corner.
#pragma once

#include <string_view>

#include "protocol/json.h"

namespace ovist_protocol::settings {

namespace json = ovist_protocol::json;

enum class OverlayCorner { top_left, top_right, bottom_left, bottom_right };
constexpr auto json_enum_names(OverlayCorner) {
  return json::EnumNames<4>{"OverlayCorner", {"topLeft", "topRight", "bottomLeft", "bottomRight"}};
}

struct OverlaySettings {
  bool enabled = false;
  OverlayCorner corner = OverlayCorner::top_left;

  static constexpr std::string_view kJsonName = "OverlaySettings";
  static constexpr auto fields() {
    using S = OverlaySettings;
    return json::fields(json::field("enabled", &S::enabled), json::field("corner", &S::corner));
  }
  bool operator==(const OverlaySettings&) const = default;
};

}  // namespace ovist_protocol::settings

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
extern template struct RecordCodec<settings::OverlaySettings>;
}  // namespace ovist_protocol::json
