/*
 * Checks the desktop helpers against the real servers, using xprop to find a test window's pid and
 * title and pactl to find a playing tone.
 */
#include "support/desktop.h"

#include <gtest/gtest.h>

#include <thread>

namespace ovist_capture::testing {
namespace {

TEST(TestDesktop, WindowsAndTonesReachTheServers) {
  ASSERT_TRUE(on_test_desktop());
  auto window = TestWindow::open({.title = "judge me"});
  const auto props = run_command({"xprop", "-id", std::to_string(window.xid()), "_NET_WM_PID", "WM_NAME"});
  EXPECT_NE(props.out.find(std::to_string(window.pid())), std::string::npos) << props.out << props.err;
  EXPECT_NE(props.out.find("judge me"), std::string::npos);

  TonePlayer tone(440);
  bool playing = false;
  // The stream shows up some time after the player starts, so this polls up to 100 times, 50 ms
  // apart.
  for (int i = 0; i < 100 && !playing; ++i) {
    playing = run_command({"pactl", "list", "short", "sink-inputs"}).out.find("protocol-native") != std::string::npos;
    if (!playing) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(playing);
}

}  // namespace
}  // namespace ovist_capture::testing
