// The window handles the screen cast portal is handed as its dialog's parent.
#include "orchestrator_seams.h"

#include <gtest/gtest.h>

namespace ovist_recorder::orchestrator::capture {
namespace {

TEST(ScreenCastParent, OnlyHandlesThePortalTakesArePassedOn) {
  const std::pair<std::string, std::string> cases[] = {
      {"x11:1c00007", "x11:1c00007"},
      {"  x11:1C00007\n", "x11:1C00007"},
      {"wayland:4f2e-handle_1", "wayland:4f2e-handle_1"},
      {"x11:", ""},
      {"x11:12345678901234567", ""},  // longer than an XID
      {"x11:1c0 0007", ""},
      {"x11:-1", ""},
      {"wayland:", ""},
      {"wayland:a b", ""},
      {"wayland:" + std::string(256, 'a'), ""},
      {"wayland:caf\xc3\xa9", ""},
      {"X11:1c00007", ""},
      {"1c00007", ""},
      {"", ""},
  };
  for (const auto& [text, handle] : cases) EXPECT_EQ(parent_window_handle(text), handle) << text;
  EXPECT_EQ(parent_window_handle("wayland:" + std::string(255, 'a')), "wayland:" + std::string(255, 'a'));
}

}  // namespace
}  // namespace ovist_recorder::orchestrator::capture
