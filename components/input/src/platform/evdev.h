// evdev devices under /dev/input: keyboards and mice for the raw-input thread where no X display
// connects, and game pads for the controller thread. Opened read-only and non-blocking, never
// grabbed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "input/controllers.h"
#include "input/event_source.h"

namespace ovist_input::platform {

// One EV_KEY report (value 1 down, 2 repeat, 0 up) as an input event; none for other reports
// and for keys and buttons the model does not know.
std::optional<InputEvent> decode_evdev_key(std::uint16_t type, std::uint16_t code, std::int32_t value, Instant at);

// What a device is by its EVIOCGBIT(EV_KEY) bitmap.
bool is_gamepad(std::span<const std::uint8_t> key_bits);
bool is_keyboard_or_mouse(std::span<const std::uint8_t> key_bits);

// The readable keyboards and mice of the folder (gamepads left out), one source each.
std::vector<std::unique_ptr<EventSource>> open_evdev_keyboards(const std::filesystem::path& dir);

// The first four gamepads of the folder by event number.
std::unique_ptr<PadReader> evdev_pad_reader(const std::filesystem::path& dir);

}  // namespace ovist_input::platform
