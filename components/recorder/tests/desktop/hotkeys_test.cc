// Global hotkeys on a real X server: XTest input through the input service and the real
// listener into the orchestrator's bounded hotkey channel.
#include <linux/input-event-codes.h>

#include <gtest/gtest.h>

#include <thread>

#include "recorder/hotkeys/start.h"
#include "recorder/inbox/inputs.h"
#include "runtime/runtime.h"
#include "support/captured_log.h"
#include "support/temp_dir.h"
#include "support/x_session.h"
#include "test_support.h"

namespace ovist_recorder::hotkeys {
namespace {

using namespace std::chrono_literals;
namespace hk = ovist_protocol::hotkeys;

TEST(GlobalHotkeys, XTestChordGivesOneBookmarkAndItsDebugEvents) {
  // Capturing begins before the service starts, and at debug level, because the test counts the
  // hotkey events in this log.
  ovist_runtime::testing::CapturedLog log("ovist_recorder::hotkeys=debug");
  ovist_input::testing::XSession x;
  ASSERT_TRUE(x.ok());
  ovist_runtime::Runtime rt(ovist_runtime::testing::small());
  auto queue = ovist_runtime::mpsc::channel<orchestrator::capture::HotkeyCommand>(orchestrator::kInputCapacity);
  ovist_runtime::testing::TempDir empty;
  ovist_input::LinuxInputPlaces places;
  // An empty folder holds no input devices, so the chord has to arrive through the X server.
  places.input_dir = empty.path();
  places.session_lock = false;
  places.wayland = false;
  // One binding, Ctrl+K, which triggers on the press; the other two lists stay empty.
  hk::HotkeyBindings bindings{{{hk::HotkeyAction::bookmark,
                                {hk::HotkeyBinding{hk::HotkeyInput{hk::KeyboardInput{{hk::KeyModifier::ctrl}, "K"}},
                                                   hk::HotkeyTrigger::Press{}, std::nullopt}}}},
                              {},
                              {}};
  auto service = start(rt.executor(), InputSlot{}, bindings, queue.first, ovist_input::linux_input_options(places));
  ASSERT_TRUE(service) << service.error().text();
  x.key(KEY_LEFTCTRL, true);
  x.key(KEY_K, true);
  x.key(KEY_K, false);
  x.key(KEY_LEFTCTRL, false);
  const auto until = std::chrono::steady_clock::now() + 10s;
  // The release is the last event expected, so once it is logged the press has been handled too.
  // On a timeout the loop just ends and the checks below report what is absent.
  while (log.with("kind=Released").empty() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(10ms);
  }
  auto first = queue.second.try_recv();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->name(), "Bookmark");
  // The queue is read only after the release, so a second command sent for letting go of the key
  // would be found here.
  EXPECT_FALSE(queue.second.try_recv());
  const auto events = log.with("ovist_recorder::hotkeys: hotkey");
  // One chord logs two events, pressed and released, though only the press puts a command in the
  // queue.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_NE(events[0].find("action=Bookmark kind=Pressed"), std::string::npos) << events[0];
  EXPECT_NE(events[1].find("action=Bookmark kind=Released"), std::string::npos) << events[1];
  (*service)->stop();
}

}  // namespace
}  // namespace ovist_recorder::hotkeys
