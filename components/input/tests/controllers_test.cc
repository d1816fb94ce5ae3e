// Controller polling over a pad-reader twin and a manual clock, and the evdev pad decoding.
#include <linux/input-event-codes.h>

#include <gtest/gtest.h>

#include <array>
#include <map>

#include "input/controllers.h"
#include "platform/evdev.h"

namespace ovist_input {
namespace {

using namespace std::chrono_literals;
using CB = ControllerButton;

constexpr std::uint32_t bit(CB b) { return 1u << static_cast<int>(b); }

// Pads plugged in and out by the test; counts reads per slot.
class TwinPads final : public PadReader {
 public:
  // Slot number to held buttons. A slot that is not in the map reads as absent.
  std::map<int, std::uint32_t> plugged;
  std::array<int, kControllerSlots> reads{};
  std::optional<std::uint32_t> read(int slot) override {
    // Counted before the lookup, so that failed reads show up as retries.
    ++reads[static_cast<std::size_t>(slot)];
    auto it = plugged.find(slot);
    if (it == plugged.end()) return std::nullopt;
    return it->second;
  }
};

// Time moves only by the thread's own sleeps; a script runs before each pass resumes.
class ManualClock final : public ControllerClock {
 public:
  Instant t{};
  std::vector<std::chrono::nanoseconds> sleeps;
  // Must be set before polling starts, since calling an empty std::function throws. It gets the
  // number of sleeps so far, starting at 1.
  std::function<bool(int)> after_sleep;  // false ends the thread
  Instant now() override { return t; }
  bool sleep(std::chrono::nanoseconds d, const StopSignal&) override {
    sleeps.push_back(d);
    t += d;
    // Negated because a true result from sleep means stop, while the script returns true to go on.
    return !after_sleep(static_cast<int>(sleeps.size()));
  }
};

struct Sent {
  std::uint32_t slot, buttons;
  bool operator==(const Sent&) const = default;
};

TEST(Controllers, NoPadMeansFourWakesASecondAndARetryEveryTwoSeconds) {
  TwinPads pads;
  ManualClock clock;
  StopSignal stop;
  // Twenty sleeps of 250 ms put the passes at 0 to 4.75 s. The twentieth sleep reports a stop, so
  // no pass runs at 5 s.
  clock.after_sleep = [](int n) { return n < 20; };  // five seconds of passes
  poll_controllers(pads, clock, stop, [](InputEvent) { return true; });
  ASSERT_EQ(clock.sleeps.size(), 20u);
  for (auto d : clock.sleeps) EXPECT_EQ(d, 250ms);
  // Read at 0 s, 2 s and 4 s only.
  EXPECT_EQ(pads.reads[0], 3);
  EXPECT_EQ(pads.reads[3], 3);
}

TEST(Controllers, UnpluggingWithButtonsHeldSendsOneEmptyMask) {
  TwinPads pads;
  pads.plugged[1] = bit(CB::a) | bit(CB::b);
  ManualClock clock;
  StopSignal stop;
  clock.after_sleep = [&](int n) {
    // The pad goes during the third sleep, so the fourth pass is the first to miss it.
    if (n == 3) pads.plugged.erase(1);
    return n < 6;
  };
  std::vector<Sent> sent;
  poll_controllers(pads, clock, stop, [&](InputEvent e) {
    const auto& c = std::get<ControllerEvent>(e.value);
    sent.push_back({c.slot, c.buttons});
    return true;
  });
  // Passes two and three read an unchanged mask and send nothing. Pass four sends the 0, and the
  // later ones have nothing new to report.
  EXPECT_EQ(sent, (std::vector<Sent>{{1, bit(CB::a) | bit(CB::b)}, {1, 0}}));
  EXPECT_EQ(clock.sleeps.front(), kConnectedPause);
  // With its only pad gone, the loop has fallen back to the idle pause.
  EXPECT_EQ(clock.sleeps.back(), kIdlePause);
}

TEST(Controllers, AFailedSendEndsTheThread) {
  TwinPads pads;
  pads.plugged[0] = bit(CB::x);
  ManualClock clock;
  StopSignal stop;
  // Would let the loop run for ever, so the test ends only if the failed send stops it.
  clock.after_sleep = [](int) { return true; };
  int sends = 0;
  poll_controllers(pads, clock, stop, [&](InputEvent) {
    ++sends;
    return false;
  });
  EXPECT_EQ(sends, 1);
  // The return comes from within the first pass, before any sleep.
  EXPECT_TRUE(clock.sleeps.empty());
}

TEST(Controllers, EvdevBitmapsDecodeToButtonsAndTriggersCountFrom31) {
  // One bit per key code up to KEY_MAX, and the added byte makes room for the last codes.
  std::array<std::uint8_t, KEY_MAX / 8 + 1> keys{};
  const auto set = [&](int code) { keys[static_cast<std::size_t>(code) / 8] |= static_cast<std::uint8_t>(1u << (code % 8)); };
  set(BTN_SOUTH);
  set(BTN_MODE);
  // A range of 0 to 255 scales to itself, so 31 and 30 reach the threshold test unchanged. Only
  // the left trigger's bit is expected.
  EvdevPadState state{keys, EvdevAxis{31, 0, 255}, EvdevAxis{30, 0, 255}, std::nullopt, std::nullopt};
  EXPECT_EQ(pad_mask_from_evdev(state), bit(CB::a) | bit(CB::guide) | bit(CB::left_trigger));

  state.left_trigger = EvdevAxis{30, 0, 255};
  EXPECT_EQ(pad_mask_from_evdev(state), bit(CB::a) | bit(CB::guide));
  // Scaled from the device's own range; a digital trigger counts as 255.
  EXPECT_EQ(scale_trigger(EvdevAxis{512, 0, 1023}), 127);
  set(BTN_TR2);
  // Negative x is left and positive y is down. The right axis still reads 30, so the right
  // trigger's bit below can come only from BTN_TR2.
  state.hat_x = EvdevAxis{-1, -1, 1};
  state.hat_y = EvdevAxis{1, -1, 1};
  EXPECT_EQ(pad_mask_from_evdev(state),
            bit(CB::a) | bit(CB::guide) | bit(CB::right_trigger) | bit(CB::dpad_left) | bit(CB::dpad_down));
  // The gamepad buttons set above must not make the device pass as a keyboard or mouse as well.
  EXPECT_TRUE(platform::is_gamepad(keys));
  EXPECT_FALSE(platform::is_keyboard_or_mouse(keys));
}

TEST(Controllers, EvdevKeyReportsDecodeToKeysAndButtons) {
  const Instant at{};
  // In evdev key reports a value of 1 is a press and 0 a release.
  auto k = platform::decode_evdev_key(EV_KEY, KEY_K, 1, at);
  ASSERT_TRUE(k);
  EXPECT_EQ(std::get<KeyEvent>(k->value).key, KeyCode::letter('K'));
  EXPECT_TRUE(std::get<KeyEvent>(k->value).down);
  auto b = platform::decode_evdev_key(EV_KEY, BTN_SIDE, 0, at);
  ASSERT_TRUE(b);
  EXPECT_EQ(std::get<MouseEvent>(b->value).button, MouseButton::back);
  EXPECT_FALSE(std::get<MouseEvent>(b->value).down);
  // A key code with no counterpart, and relative motion, both decode to nothing.
  EXPECT_FALSE(platform::decode_evdev_key(EV_KEY, KEY_HOMEPAGE, 1, at));
  EXPECT_FALSE(platform::decode_evdev_key(EV_REL, 0, 1, at));
}

}  // namespace
}  // namespace ovist_input
