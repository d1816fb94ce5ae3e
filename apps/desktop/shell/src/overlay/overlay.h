// The overlay: a transparent, click-through, always-on-top window that shows in-game notices
// (index.html#/overlay) in a corner of the display the player looks at. Main thread only.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "framework/app.h"
#include "framework/geometry.h"
#include "protocol/json.h"

namespace ovist_desktop::overlay {

namespace json = ovist_protocol::json;

inline constexpr const char* kLabel = "overlay";

enum class OverlayCorner { top_left, top_right, bottom_left, bottom_right };
constexpr auto json_enum_names(OverlayCorner) {
  return json::EnumNames<4>{"OverlayCorner", {"topLeft", "topRight", "bottomLeft", "bottomRight"}};
}

framework::WindowSpec window_spec();
std::expected<void, std::string> build(framework::App& app);

struct Position {
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
  bool operator==(const Position&) const = default;
};
// The overlay's physical rectangle flush in a corner of the display's full rectangle.
Position corner_position(const framework::Monitor& display, OverlayCorner corner);

// null hides; a corner shows the overlay on the display of the foreground window (else the primary).
std::expected<void, std::string> show_overlay(framework::App& app, std::optional<OverlayCorner> corner);

}  // namespace ovist_desktop::overlay
