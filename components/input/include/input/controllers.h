// Controller polling: up to four pads, their held buttons reported as a mask on every change.
// The pads are read through a PadReader (evdev on Linux, a twin in tests) and paced by a
// ControllerClock, so tests can count the thread's wake-ups on a manual clock.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "input/matcher.h"
#include "input/stop_signal.h"

namespace ovist_input {

inline constexpr int kControllerSlots = 4;
inline constexpr std::chrono::nanoseconds kConnectedPause{8'333'000};
inline constexpr std::chrono::nanoseconds kIdlePause = std::chrono::milliseconds(250);
inline constexpr std::chrono::nanoseconds kAbsentRetry = std::chrono::seconds(2);
// A trigger counts from 31 of 0..255.
inline constexpr int kTriggerThreshold = 30;

class PadReader {
 public:
  virtual ~PadReader() = default;
  // The buttons held on the pad of a slot (bit n = ControllerButton n), or none when no pad is
  // there (an absent slot may be taken by a newly found pad on this call).
  virtual std::optional<std::uint32_t> read(int slot) = 0;
};

class ControllerClock {
 public:
  virtual ~ControllerClock() = default;
  virtual Instant now() = 0;
  // Sleeps `d`; true when the stop came meanwhile.
  virtual bool sleep(std::chrono::nanoseconds d, const StopSignal& stop) = 0;
};

// The monotonic clock, sleeping in poll() on the stop signal.
std::shared_ptr<ControllerClock> steady_controller_clock();

// The thread's body: ends when the stop is requested or `send` fails.
void poll_controllers(PadReader& pads, ControllerClock& clock, const StopSignal& stop,
                      const std::function<bool(InputEvent)>& send);

// What an evdev pad reports, in the kernel's formats: the EVIOCGKEY bitmap of held keys, and the
// ABS_Z / ABS_RZ / ABS_HAT0X / ABS_HAT0Y values with their ranges.
struct EvdevAxis {
  std::int32_t value = 0;
  std::int32_t minimum = 0;
  std::int32_t maximum = 255;
};
struct EvdevPadState {
  std::span<const std::uint8_t> keys;
  std::optional<EvdevAxis> left_trigger, right_trigger, hat_x, hat_y;
};
// The button mask of an evdev pad (the Xbox driver's labels; BTN_TL2/TR2 count as 255).
std::uint32_t pad_mask_from_evdev(const EvdevPadState& state);
// A trigger value scaled to 0..255.
int scale_trigger(const EvdevAxis& axis);

}  // namespace ovist_input
