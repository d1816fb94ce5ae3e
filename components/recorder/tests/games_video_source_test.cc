// The video source choice: the setting, the game's window and the monitor list, and the
// target the backend gets from it.
#include <gtest/gtest.h>

#include <vector>

#include "recorder/games/video_source.h"

namespace ovist_recorder::games {
namespace {

namespace ps = ovist_protocol::settings;
using ovist_protocol::status::MonitorInfo;
using Target = media::CaptureTarget;

// Only the id and the primary flag vary between the monitors, so a wrong pick in a comparison can
// come only from the choice rule.
MonitorInfo monitor(std::string id, bool primary) {
  MonitorInfo m;
  m.id = std::move(id);
  m.name = m.id;
  m.width = 1920;
  m.height = 1080;
  m.primary = primary;
  return m;
}

const ps::VideoSourceSetting kAuto{ps::VideoSourceSetting::Auto{}};
const ps::VideoSourceSetting kWindow{ps::VideoSourceSetting::GameWindow{}};
ps::VideoSourceSetting on(std::string id) { return ps::VideoSourceSetting{ps::MonitorSource{std::move(id)}}; }

TEST(VideoSource, Resolve) {
  const std::vector<MonitorInfo> two{monitor("left", false), monitor("right", true)};
  const std::vector<MonitorInfo> no_primary{monitor("a", false), monitor("b", false)};
  const std::vector<MonitorInfo> none;
  using VT = VideoTarget;
  // monitors points at one of the vectors above, which outlive the table. It is dereferenced for
  // each case, so a case without monitors points at the empty vector instead of holding null.
  struct Case {
    const char* name;
    ps::VideoSourceSetting setting;
    bool window;
    const std::vector<MonitorInfo>* monitors;
    VideoTarget want;
  };
  // The flag in GameWindow tells whether the user asked for the window: false under auto, true
  // under the game window setting. In Monitor the second value is the wanted id when it was not
  // found. "LEFT" differs from "left" only in case, yet it counts as not found, so the primary
  // "right" is used and "LEFT" is reported.
  const Case cases[] = {
      {"auto with a window", kAuto, true, &two, VT{VT::GameWindow{42, false}}},
      {"auto without a window: the primary", kAuto, false, &two, VT{VT::Monitor{two[1], std::nullopt}}},
      {"auto without a primary flag: the first", kAuto, false, &no_primary, VT{VT::Monitor{no_primary[0], std::nullopt}}},
      {"auto without monitors", kAuto, false, &none, VT{VT::NoneYet{}}},
      {"a listed monitor, window or not", on("left"), true, &two, VT{VT::Monitor{two[0], std::nullopt}}},
      {"monitor ids match exactly", on("LEFT"), false, &two, VT{VT::Monitor{two[1], "LEFT"}}},
      {"an unknown id without a primary: the first, id reported", on("gone"), false, &no_primary,
       VT{VT::Monitor{no_primary[0], "gone"}}},
      {"an id without monitors keeps the id", on("gone"), false, &none, VT{VT::NoneYet{"gone"}}},
      {"game window with a window: requested", kWindow, true, &two, VT{VT::GameWindow{42, true}}},
      {"game window without one: nothing yet, not a monitor", kWindow, false, &two, VT{VT::NoneYet{}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The pid 42 is passed even when there is no window, so a result that still names it would
    // show that the window flag was ignored.
    EXPECT_EQ(resolve_video_source(c.setting, c.window, 42, *c.monitors), c.want);
  }
}

// An empty monitor list is no failure at this step. Where resolving gives "none yet", the choice
// is handed to the backend: its own primary under auto, or the wanted id unchanged.
TEST(VideoSource, BackendTarget) {
  const std::vector<MonitorInfo> two{monitor("left", false), monitor("right", true)};
  const std::vector<MonitorInfo> none;
  struct Case {
    const char* name;
    ps::VideoSourceSetting setting;
    bool window;
    const std::vector<MonitorInfo>* monitors;
    Target target;
    std::optional<std::string> monitor;
    std::optional<std::string> missing;
  };
  // The last two values are the monitor picked from the list and the id that was not found. With
  // "gone" wanted and a list present, the target and the monitor are both "right" and the missing
  // id is "gone". Without a list both stay empty, since there was nothing to look the id up in.
  const Case cases[] = {
      {"auto with a window falls back to a screen", kAuto, true, &two, Target{Target::Window{42, false}}, {}, {}},
      {"game window is required", kWindow, true, &two, Target{Target::Window{42, true}}, {}, {}},
      {"auto without a list: the backend's primary", kAuto, false, &none, Target{Target::PrimaryMonitor{}}, {}, {}},
      {"a monitor id without a list passes on", on("gone"), false, &none, Target{Target::Monitor{"gone"}}, {}, {}},
      {"a disconnected monitor: the primary, id reported", on("gone"), false, &two, Target{Target::Monitor{"right"}},
       "right", "gone"},
      {"a listed monitor", on("left"), false, &two, Target{Target::Monitor{"left"}}, "left", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = pick_primary_entry(c.setting, c.window, 42, *c.monitors);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->target, c.target);
    // Only the id is compared, because the ids within each list are unique and so identify the
    // entry.
    EXPECT_EQ(got->monitor ? std::optional(got->monitor->id) : std::nullopt, c.monitor);
    EXPECT_EQ(got->missing_id, c.missing);
  }
  // The game window setting without a window is the combination that gives an error instead of a
  // target. It must not fall back to a monitor even though two are listed, as that would record a
  // screen the user did not choose.
  const auto refused = pick_primary_entry(kWindow, false, 0, two);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, ovist_protocol::api::CommandErrorKind::conflict);
  EXPECT_EQ(refused.error().text, "Game window only is on, and no game is running");
}

}  // namespace
}  // namespace ovist_recorder::games
