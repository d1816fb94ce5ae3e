// The hotkeys through the desktop portal's global shortcuts on a Wayland session, against a
// stand-in portal on a private bus: what is bound, what an Activated signal fires, rebinding, and
// each way the portal can fail, which leaves the start to the next layer.
#include "platform/global_shortcuts.h"

#include <systemd/sd-bus.h>

#include <gtest/gtest.h>

#include "input/service.h"
#include "support/fired.h"
#include "support/private_bus.h"
#include "support/shortcuts_portal.h"
#include "support/temp_dir.h"

namespace ovist_input {
namespace {

using namespace std::chrono_literals;
using ovist_protocol::hotkeys::HoldTrigger;
using ovist_protocol::hotkeys::HotkeyInput;
using ovist_protocol::hotkeys::HotkeyTrigger;
using ovist_protocol::hotkeys::KeyboardInput;
using ovist_protocol::hotkeys::MouseInput;
using ovist_protocol::status::HotkeysBackend;
using testing::fires;
using testing::next_fired;
using testing::ShortcutsPortal;
using Shortcut = ShortcutsPortal::Shortcut;

HotkeyBinding keyboard_binding(std::vector<KeyModifier> modifiers, std::string key, HotkeyTrigger trigger = HotkeyTrigger::Press{}) {
  return HotkeyBinding{HotkeyInput{KeyboardInput{std::move(modifiers), std::move(key)}}, std::move(trigger), std::nullopt};
}

TEST(PortalShortcuts, EachDistinctKeyboardInputIsOneShortcutInTheSpecificationsSyntax) {
  const std::vector<ActionBindings> actions{
      {HotkeyAction::save_replay,
       {keyboard_binding({KeyModifier::alt}, "F10"), HotkeyBinding{HotkeyInput{MouseInput{MouseButton::back, {}}}, HotkeyTrigger::Press{}, std::nullopt}}},
      // The same input under another action and trigger: one shortcut for both.
      {HotkeyAction::bookmark, {keyboard_binding({KeyModifier::alt}, "F10", HotkeyTrigger{HoldTrigger{500}}), keyboard_binding({}, "NotAKey")}},
      {HotkeyAction::toggle_session, {keyboard_binding({KeyModifier::shift, KeyModifier::ctrl}, "k")}},
      {HotkeyAction::mute_mic, {keyboard_binding({KeyModifier::win}, "PrintScreen"), keyboard_binding({}, "NumpadAdd"), keyboard_binding({}, "Numpad5")}},
      {HotkeyAction::push_to_talk, {keyboard_binding({}, "ControlRight"), keyboard_binding({KeyModifier::ctrl}, "Ctrl")}},
      {HotkeyAction::pause_buffer, {keyboard_binding({}, "Enter"), keyboard_binding({}, "ArrowUp"), keyboard_binding({}, "MediaPlayPause"), keyboard_binding({}, "Quote")}},
  };
  struct Expected {
    std::string trigger;
    std::string description;
  };
  const Expected expected[] = {
      {"ALT+F10", "Save replay, Bookmark"},
      {"CTRL+SHIFT+k", "Start or stop full session"},
      {"LOGO+Print", "Mute mic"},
      {"KP_Add", "Mute mic"},
      {"KP_5", "Mute mic"},
      {"Control_R", "Push to talk"},
      {"Control_L", "Push to talk"},  // the key is its own modifier
      {"Return", "Pause buffer"},
      {"Up", "Pause buffer"},
      {"XF86AudioPlay", "Pause buffer"},
      {"apostrophe", "Pause buffer"},
  };
  const auto got = platform::portal_shortcuts(actions);
  ASSERT_EQ(got.size(), std::size(expected));
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].trigger, expected[i].trigger);
    EXPECT_EQ(got[i].description, expected[i].description) << got[i].trigger;
  }
  const std::vector<KeyCode> ctrl_shift_k{KeyCode::modifier(KeyModifier::ctrl, Side::Left),
                                          KeyCode::modifier(KeyModifier::shift, Side::Left), KeyCode::letter('K')};
  EXPECT_EQ(got[1].keys, ctrl_shift_k);
}

// A Wayland session whose only way to keys is the portal on the private bus.
class GlobalShortcuts : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start"; }

  LinuxInputPlaces places(std::chrono::milliseconds deadline = 5s) const {
    LinuxInputPlaces p;
    p.wayland = true;
    p.session_bus = bus.address();
    p.portal_deadline = deadline;
    p.display = ":65000";
    p.input_dir = no_devices.path();
    p.session_lock = false;
    return p;
  }

  testing::PrivateBus bus;
  ovist_runtime::testing::TempDir no_devices;
};

const std::vector<ActionBindings> kPortalHotkeys{
    {HotkeyAction::save_replay, {keyboard_binding({KeyModifier::alt}, "F10")}},
    {HotkeyAction::bookmark, {keyboard_binding({KeyModifier::alt}, "F10", HotkeyTrigger{HoldTrigger{300}})}},
    {HotkeyAction::toggle_session, {keyboard_binding({KeyModifier::alt}, "F9")}},
};

TEST_F(GlobalShortcuts, ThePcsHotkeysAreBoundAndActivatedFiresTheirActions) {
  ShortcutsPortal portal(bus.address(), ShortcutsPortal::Mode::serves);
  ASSERT_TRUE(portal.ok());
  auto service = start_input_service(kPortalHotkeys, linux_input_options(places()));
  ASSERT_TRUE(service) << service.error().text();
  EXPECT_EQ(service->status(), (HotkeysStatus{HotkeysBackend::global_shortcuts, true}));
  auto rx = service->take_fired();

  const auto bound = portal.bindings(1);
  ASSERT_EQ(bound.size(), 1u);
  EXPECT_EQ(bound[0].shortcuts, (std::vector<Shortcut>{{"ALT+F10", "Save replay, Bookmark", "ALT+F10"},
                                                       {"ALT+F9", "Start or stop full session", "ALT+F9"}}));

  portal.activate("ALT+F9");
  EXPECT_TRUE(fires(*rx, HotkeyAction::toggle_session, FiredHotkeyKind::Pressed));
  portal.deactivate("ALT+F9");
  EXPECT_TRUE(fires(*rx, HotkeyAction::toggle_session, FiredHotkeyKind::Released));

  // Held past its hold time, the shared shortcut fires its hold binding, as a keyboard's keys
  // would; its press binding waits for an early release.
  portal.activate("ALT+F10");
  EXPECT_TRUE(fires(*rx, HotkeyAction::bookmark, FiredHotkeyKind::Held));
  portal.deactivate("ALT+F10");
  EXPECT_TRUE(fires(*rx, HotkeyAction::bookmark, FiredHotkeyKind::Released));
}

TEST_F(GlobalShortcuts, ASignalFromAnyoneButThePortalFiresNothing) {
  ShortcutsPortal portal(bus.address(), ShortcutsPortal::Mode::serves);
  ASSERT_TRUE(portal.ok());
  auto service = start_input_service(kPortalHotkeys, linux_input_options(places()));
  ASSERT_TRUE(service) << service.error().text();
  auto rx = service->take_fired();
  const auto bound = portal.bindings(1);
  ASSERT_EQ(bound.size(), 1u);

  // Another program on the session bus sends the portal's signal for our session.
  sd_bus* rogue = nullptr;
  ASSERT_GE(sd_bus_new(&rogue), 0);
  ASSERT_GE(sd_bus_set_address(rogue, bus.address().c_str()), 0);
  ASSERT_GE(sd_bus_set_bus_client(rogue, 1), 0);
  ASSERT_GE(sd_bus_start(rogue), 0);
  for (const char* member : {"Activated", "Deactivated"})
    ASSERT_GE(sd_bus_emit_signal(rogue, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.GlobalShortcuts",
                                 member, "osta{sv}", bound[0].session.c_str(), "ALT+F9", std::uint64_t{0}, 0),
              0);
  sd_bus_flush_close_unref(rogue);

  // The portal's own Activated, sent after the rogue's pair, is the first thing that fires, and
  // nothing releases it.
  portal.activate("ALT+F9");
  EXPECT_TRUE(fires(*rx, HotkeyAction::toggle_session, FiredHotkeyKind::Pressed));
  EXPECT_FALSE(next_fired(*rx, 300ms));
}

TEST_F(GlobalShortcuts, NewBindingsAreBoundInANewSessionAndTheOldOneClosed) {
  ShortcutsPortal portal(bus.address(), ShortcutsPortal::Mode::serves);
  ASSERT_TRUE(portal.ok());
  auto service = start_input_service(kPortalHotkeys, linux_input_options(places()));
  ASSERT_TRUE(service) << service.error().text();
  auto rx = service->take_fired();
  const auto first = portal.bindings(1);
  ASSERT_EQ(first.size(), 1u);

  ASSERT_TRUE(service->set_bindings({{HotkeyAction::open_last_clip, {keyboard_binding({KeyModifier::ctrl, KeyModifier::alt}, "O")}}}));
  const auto both = portal.bindings(2);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_NE(both[1].session, first[0].session);
  EXPECT_EQ(both[1].shortcuts, (std::vector<Shortcut>{{"CTRL+ALT+o", "Open last clip", "CTRL+ALT+o"}}));
  EXPECT_TRUE(portal.closed(first[0].session));

  portal.activate("CTRL+ALT+o");
  EXPECT_TRUE(fires(*rx, HotkeyAction::open_last_clip, FiredHotkeyKind::Pressed));
}

// Bindings changed while a shortcut is held: the old session's keys are let go, so the next
// press in the new session is a press again, not a key still down.
TEST_F(GlobalShortcuts, ABindingChangeWhileAShortcutIsHeldReleasesIt) {
  ShortcutsPortal portal(bus.address(), ShortcutsPortal::Mode::serves);
  ASSERT_TRUE(portal.ok());
  auto service = start_input_service(kPortalHotkeys, linux_input_options(places()));
  ASSERT_TRUE(service) << service.error().text();
  auto rx = service->take_fired();
  ASSERT_EQ(portal.bindings(1).size(), 1u);
  portal.activate("ALT+F9");
  EXPECT_TRUE(fires(*rx, HotkeyAction::toggle_session, FiredHotkeyKind::Pressed));

  auto changed = kPortalHotkeys;
  changed.push_back({HotkeyAction::open_last_clip, {keyboard_binding({KeyModifier::ctrl, KeyModifier::alt}, "O")}});
  ASSERT_TRUE(service->set_bindings(changed));
  EXPECT_TRUE(fires(*rx, HotkeyAction::toggle_session, FiredHotkeyKind::Released));
  ASSERT_EQ(portal.bindings(2).size(), 2u);
  portal.activate("ALT+F9");
  EXPECT_TRUE(fires(*rx, HotkeyAction::toggle_session, FiredHotkeyKind::Pressed));
}

TEST_F(GlobalShortcuts, APortalThatCantServeLeavesTheStartToTheNextLayer) {
  // Here no keyboard is readable and no X display opens, so the start fails past the portal.
  const ShortcutsPortal::Mode faults[] = {ShortcutsPortal::Mode::no_interface, ShortcutsPortal::Mode::refuses_session,
                                          ShortcutsPortal::Mode::cancels_binding, ShortcutsPortal::Mode::never_answers};
  for (auto mode : faults) {
    SCOPED_TRACE(static_cast<int>(mode));
    ShortcutsPortal portal(bus.address(), mode);
    ASSERT_TRUE(portal.ok());
    auto service = start_input_service(kPortalHotkeys, linux_input_options(places(300ms)));
    ASSERT_FALSE(service);
    EXPECT_EQ(service.error().text(),
              "the input service failed to start: no global shortcuts from the desktop portal, no readable keyboard in "
              "/dev/input and no X display");
  }
  // And without any portal on the bus.
  auto service = start_input_service(kPortalHotkeys, linux_input_options(places(300ms)));
  ASSERT_FALSE(service);
}

}  // namespace
}  // namespace ovist_input
