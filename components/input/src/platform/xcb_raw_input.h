// The X server's raw keyboard and mouse events over XInput 2.2 on the root window, on a
// connection of the raw-input thread's own. No grab: every program keeps its keys.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "input/event_source.h"

namespace ovist_input::platform {

// None when no display connects or it has no XInput 2.2.
std::unique_ptr<EventSource> open_xcb_raw_input(const std::optional<std::string>& display);

// The button of an X pointer button number: 1, 3, 2, 8, 9 are left, right, middle, back,
// forward; the wheel (4 to 7) and others none.
std::optional<MouseButton> mouse_button_of_x(std::uint32_t button);

}  // namespace ovist_input::platform
