// The controller thread's polling passes.
#include <linux/input-event-codes.h>
#include <poll.h>

#include "input/controllers.h"

namespace ovist_input {
namespace {

using CB = ControllerButton;

// The enum value is the bit position, so each button needs a value below 32.
constexpr std::uint32_t bit(CB b) { return 1u << static_cast<int>(b); }

// Code 304 is bit 0 of byte 38. A code past the end of the bitmap counts as not held.
bool key_held(std::span<const std::uint8_t> keys, int code) {
  const std::size_t byte = static_cast<std::size_t>(code) / 8;
  return byte < keys.size() && (keys[byte] >> (code % 8)) & 1;
}

class SteadyClock final : public ControllerClock {
 public:
  Instant now() override { return Clock::now(); }
  // True means that a stop was requested, which ends poll_controllers.
  bool sleep(std::chrono::nanoseconds d, const StopSignal& stop) override { return stop.wait_for(d); }
};

struct Slot {
  bool connected = false;
  std::uint32_t buttons = 0;
  // Consulted only while the slot is disconnected, so an old time left here does no harm once a
  // pad is back.
  std::optional<Instant> retry_at;
};

}  // namespace

std::shared_ptr<ControllerClock> steady_controller_clock() { return std::make_shared<SteadyClock>(); }

// Maps the device's own range onto 0 to 255, rounding down: 512 in 0 to 1023 gives 512 * 255 /
// 1023 = 127. Values outside the range are clamped, and an empty or reversed range gives 0, which
// also avoids dividing by zero.
int scale_trigger(const EvdevAxis& axis) {
  if (axis.maximum <= axis.minimum) return 0;
  // The subtraction is done in long long because the distance between two int limits may not fit
  // in an int.
  const long long span = static_cast<long long>(axis.maximum) - axis.minimum;
  long long v = static_cast<long long>(axis.value) - axis.minimum;
  if (v < 0) v = 0;
  if (v > span) v = span;
  return static_cast<int>(v * 255 / span);
}

std::uint32_t pad_mask_from_evdev(const EvdevPadState& s) {
  struct Map {
    int code;
    CB button;
  };
  static constexpr Map kButtons[] = {
      {BTN_SOUTH, CB::a},          {BTN_EAST, CB::b},          {BTN_X, CB::x},
      {BTN_Y, CB::y},              {BTN_SELECT, CB::view},     {BTN_START, CB::menu},
      {BTN_MODE, CB::guide},       {BTN_TL, CB::left_bumper},  {BTN_TR, CB::right_bumper},
      {BTN_THUMBL, CB::left_stick}, {BTN_THUMBR, CB::right_stick}, {BTN_DPAD_UP, CB::dpad_up},
      {BTN_DPAD_DOWN, CB::dpad_down}, {BTN_DPAD_LEFT, CB::dpad_left}, {BTN_DPAD_RIGHT, CB::dpad_right},
  };
  std::uint32_t mask = 0;
  for (const auto& m : kButtons) {
    if (key_held(s.keys, m.code)) mask |= bit(m.button);
  }
  const auto trigger = [&](const std::optional<EvdevAxis>& axis, int digital, CB button) {
    // A held digital trigger counts as fully pulled whatever the axis says. With neither one the
    // value is 0.
    const int value = key_held(s.keys, digital) ? 255 : axis ? scale_trigger(*axis) : 0;
    if (value > kTriggerThreshold) mask |= bit(button);
  };
  trigger(s.left_trigger, BTN_TL2, CB::left_trigger);
  trigger(s.right_trigger, BTN_TR2, CB::right_trigger);
  // The hat sets the same bits as the BTN_DPAD keys, so pads that report their d-pad either way
  // give the same mask.
  if (s.hat_x) {
    if (s.hat_x->value < 0) mask |= bit(CB::dpad_left);
    if (s.hat_x->value > 0) mask |= bit(CB::dpad_right);
  }
  if (s.hat_y) {
    if (s.hat_y->value < 0) mask |= bit(CB::dpad_up);
    if (s.hat_y->value > 0) mask |= bit(CB::dpad_down);
  }
  return mask;
}

void poll_controllers(PadReader& pads, ControllerClock& clock, const StopSignal& stop,
                      const std::function<bool(InputEvent)>& send) {
  std::array<Slot, kControllerSlots> slots{};
  if (stop.requested()) return;
  for (;;) {
    const Instant now = clock.now();
    bool any_connected = false;
    for (int i = 0; i < kControllerSlots; ++i) {
      Slot& slot = slots[static_cast<std::size_t>(i)];
      // An absent slot is read again only once kAbsentRetry has passed. A slot that was never read
      // has no retry time and is tried at once.
      if (!slot.connected && slot.retry_at && now < *slot.retry_at) continue;
      std::uint32_t mask = 0;
      if (auto read = pads.read(i)) {
        mask = *read;
        slot.connected = true;
      } else {
        slot.connected = false;
        slot.retry_at = now + kAbsentRetry;
      }
      // Only changes are sent. A missing pad leaves mask at 0, so one that vanishes with buttons
      // held sends a single release of them all, and one with none held sends nothing.
      if (mask != slot.buttons) {
        if (!send(InputEvent{now, ControllerEvent{static_cast<std::uint32_t>(i), mask}})) return;
      }
      slot.buttons = mask;
      any_connected = any_connected || slot.connected;
    }
    // One connected pad is enough for the whole loop to use the connected pause.
    if (clock.sleep(any_connected ? kConnectedPause : kIdlePause, stop)) return;
    if (stop.requested()) return;
  }
}

}  // namespace ovist_input
