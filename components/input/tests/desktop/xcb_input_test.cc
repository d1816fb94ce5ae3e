// The input service on a real X server: XI2 raw events from XTest input, hierarchy resets.
#include <linux/input-event-codes.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "input/service.h"
#include "support/fired.h"
#include "support/temp_dir.h"
#include "support/own_xserver.h"
#include "support/private_bus.h"
#include "support/shortcuts_portal.h"
#include "support/x_session.h"

namespace ovist_input {
namespace {

using namespace std::chrono_literals;
using testing::bookmark_on_ctrl_k;
using testing::next_fired;
using ovist_protocol::hotkeys::HotkeyInput;
using ovist_protocol::hotkeys::HotkeyTrigger;
using ovist_protocol::hotkeys::KeyboardInput;

// Each test gets its own places, which it may change before starting the service, and its own X
// connection for faking input.
class XInput : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x.ok()) << "no test display";
    // A fresh directory with no devices put in it, so the keys have to come through the X server
    // and not from the machine's real input devices.
    places.input_dir = empty.path();
    places.session_lock = false;
    places.wayland = false;
  }
  ovist_runtime::testing::TempDir empty;
  LinuxInputPlaces places;
  testing::XSession x;
};

TEST_F(XInput, XTestChordFiresOnePressAndOneRelease) {
  auto service = start_input_service(bookmark_on_ctrl_k(), linux_input_options(places));
  ASSERT_TRUE(service) << service.error().text();
  // The receiver can be taken once, so each test keeps this one for all its checks.
  auto rx = service->take_fired();
  // Ctrl goes down first, so the chord is complete only when K follows.
  x.key(KEY_LEFTCTRL, true);
  x.key(KEY_K, true);
  x.key(KEY_K, false);
  x.key(KEY_LEFTCTRL, false);
  auto pressed = next_fired(*rx);
  ASSERT_TRUE(pressed);
  EXPECT_EQ(pressed->kind, FiredHotkeyKind::Pressed);
  EXPECT_EQ(pressed->action, HotkeyAction::bookmark);
  auto released = next_fired(*rx);
  ASSERT_TRUE(released);
  EXPECT_EQ(released->kind, FiredHotkeyKind::Released);
  // The quiet 200 ms show that letting go of Ctrl after K does not fire a second release.
  EXPECT_FALSE(next_fired(*rx, 200ms));
}

TEST_F(XInput, MouseButtonsArriveAndTheWheelIsIgnored) {
  // One action bound to the back button, with no modifiers and a plain press as its trigger.
  std::vector<ActionBindings> actions{
      {HotkeyAction::bookmark,
       {HotkeyBinding{HotkeyInput{ovist_protocol::hotkeys::MouseInput{MouseButton::back, {}}}, HotkeyTrigger::Press{},
                      std::nullopt}}}};
  auto service = start_input_service(actions, linux_input_options(places));
  ASSERT_TRUE(service) << service.error().text();
  auto rx = service->take_fired();
  // X reports a wheel step up as button 4 and the back button as button 8. The wheel goes first,
  // so anything it fired would be read ahead of the real press and release.
  x.button(4, true);
  x.button(4, false);
  x.button(8, true);
  auto pressed = next_fired(*rx);
  ASSERT_TRUE(pressed);
  EXPECT_EQ(pressed->kind, FiredHotkeyKind::Pressed);
  x.button(8, false);
  // The release of the back button, which has to arrive as well.
  EXPECT_TRUE(next_fired(*rx));
}

// A Wayland session (this display standing in for its Xwayland) whose portal refuses the
// shortcuts, and where no keyboard is readable: the hotkeys come from the X server.
TEST_F(XInput, OnAWaylandSessionARefusingPortalLeavesTheHotkeysToXwayland) {
  // Declared before the portal, so that the bus outlives the portal connected to it.
  testing::PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  testing::ShortcutsPortal portal(bus.address(), testing::ShortcutsPortal::Mode::cancels_binding);
  ASSERT_TRUE(portal.ok());
  places.wayland = true;
  places.session_bus = bus.address();
  auto service = start_input_service(bookmark_on_ctrl_k(), linux_input_options(places));
  ASSERT_TRUE(service) << service.error().text();
  // The status has to name X11 as the backend that ended up in use, although the session is marked
  // as Wayland.
  EXPECT_EQ(service->status(), (HotkeysStatus{ovist_protocol::status::HotkeysBackend::x11, true}));
  // One shortcut reached the portal, which shows that it was asked and that X11 was not simply
  // picked from the start.
  EXPECT_EQ(portal.bindings(1).size(), 1u);
  auto rx = service->take_fired();
  x.key(KEY_LEFTCTRL, true);
  x.key(KEY_K, true);
  x.key(KEY_K, false);
  x.key(KEY_LEFTCTRL, false);
  EXPECT_TRUE(testing::fires(*rx, HotkeyAction::bookmark, FiredHotkeyKind::Pressed));
}

TEST_F(XInput, ADeviceLeavingTheHierarchyReleasesWhatWasHeld) {
  auto service = start_input_service(bookmark_on_ctrl_k(), linux_input_options(places));
  ASSERT_TRUE(service) << service.error().text();
  auto rx = service->take_fired();
  x.key(KEY_LEFTCTRL, true);
  x.key(KEY_K, true);
  auto pressed = next_fired(*rx);
  ASSERT_TRUE(pressed);
  // Changes the device hierarchy while both keys are still down. No key-up has been sent at this
  // point, so the Released below can only come from the reset.
  ASSERT_TRUE(x.add_and_remove_master("halvane-test"));
  auto released = next_fired(*rx);
  ASSERT_TRUE(released);
  EXPECT_EQ(released->kind, FiredHotkeyKind::Released);
  // The key-ups after the reset change nothing.
  x.key(KEY_K, false);
  x.key(KEY_LEFTCTRL, false);
  EXPECT_FALSE(next_fired(*rx, 200ms));
}

}  // namespace
}  // namespace ovist_input

namespace ovist_input {
namespace {

// Linux lists each thread of the process under /proc/self/task with its name in comm. Names are
// compared whole, so "ovist-input" does not count "ovist-raw-input", and a longer name has to be
// given as cut to 15 bytes.
int threads_named(std::string_view name) {
  int n = 0;
  std::error_code ec;
  // The error_code forms keep the walk from throwing when the listing fails, for instance because
  // threads come and go; the count so far is then returned.
  for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) {
    std::ifstream comm(it->path() / "comm");
    std::string line;
    std::getline(comm, line);
    if (line == name) ++n;
  }
  return n;
}

TEST_F(XInput, AKilledXServerEndsTheRawInputThreadQuietlyAndRebindingStillWorks) {
  testing::OwnXServer server;
  ASSERT_TRUE(server.display()) << "Xvfb did not start";
  // The service gets a server of its own, so killing it leaves the fixture's display running.
  places.display = server.display();
  auto service = start_input_service(bookmark_on_ctrl_k(), linux_input_options(places));
  ASSERT_TRUE(service) << service.error().text();
  // Needs no waiting: the thread names itself before it reports, and start_input_service returns
  // only after that report.
  EXPECT_EQ(threads_named("ovist-raw-input"), 1);
  server.kill();
  // Polls for up to 10 s, since the thread notices the dead server in its own time.
  const auto until = Clock::now() + 10s;
  while (threads_named("ovist-raw-input") > 0 && Clock::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(threads_named("ovist-raw-input"), 0);
  // The matcher still takes the message, and that alone decides the result. The mailbox is posted
  // to as well, though its reader has ended.
  EXPECT_TRUE(service->set_bindings({}));
  // The matcher thread names itself once it runs, which on a loaded machine can be after this.
  for (auto named = Clock::now() + 10s; threads_named("ovist-input") < 1 && Clock::now() < named;) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(threads_named("ovist-input"), 1);
  // Has to cope with a raw-input thread that ended by itself: it is still joinable, so the join
  // returns at once.
  service->stop();
  // A joined thread can still be listed for a moment, until the kernel has reaped it.
  const auto ours = [] { return threads_named("ovist-input") + threads_named("ovist-controlle"); };
  for (auto reaped = Clock::now() + 2s; ours() > 0 && Clock::now() < reaped;) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(threads_named("ovist-input"), 0);
  // The name set was "ovist-controllers", which is 17 letters long and appears here cut to 15.
  EXPECT_EQ(threads_named("ovist-controlle"), 0);
}

}  // namespace
}  // namespace ovist_input
