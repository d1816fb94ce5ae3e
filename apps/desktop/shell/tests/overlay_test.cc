/*
 * Checks where the overlay lands on a display and which corner names are read from JSON.
 */
#include <gtest/gtest.h>

#include "overlay/overlay.h"

namespace ovist_desktop::overlay {
namespace {

TEST(OverlayCorner, SitsFlushInTheCornerOfTheWholeDisplay) {
  struct Case {
    framework::Monitor display;
    OverlayCorner corner;
    Position at;
  };
  // The size is 384 by 200 times the scale, placed on the full display and not the work area: 1080
  // - 200 gives 880. The last display is smaller than that, and the overlay shrinks to fit it.
  const Case cases[] = {
      {{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0}, OverlayCorner::bottom_right, {1536, 880, 384, 200}},
      {{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0}, OverlayCorner::top_left, {0, 0, 384, 200}},
      {{{0, 0, 2560, 1440}, {0, 0, 2560, 1440}, 1.5}, OverlayCorner::bottom_right, {1984, 1140, 576, 300}},
      {{{-1920, 0, 1920, 1080}, {-1920, 0, 1920, 1080}, 1.0}, OverlayCorner::top_right, {-384, 0, 384, 200}},
      {{{0, 0, 300, 100}, {0, 0, 300, 100}, 1.0}, OverlayCorner::bottom_left, {0, 0, 300, 100}},
  };
  for (const auto& c : cases) EXPECT_EQ(corner_position(c.display, c.corner), c.at);
}

TEST(OverlayCorner, ReadsOnlyTheFourNames) {
  EXPECT_EQ(*json::from_json<std::optional<OverlayCorner>>(R"("bottomRight")"), OverlayCorner::bottom_right);
  // null reads as a present but empty choice, whereas an unknown name fails the whole read.
  EXPECT_FALSE(json::from_json<std::optional<OverlayCorner>>("null")->has_value());
  EXPECT_FALSE(json::from_json<std::optional<OverlayCorner>>(R"("middle")").has_value());
}

}  // namespace
}  // namespace ovist_desktop::overlay
