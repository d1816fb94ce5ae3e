// The fullscreen rule, the dwell tracker, and the naming of programs taken as fullscreen games.
#include <gtest/gtest.h>

#include "recorder/games/fullscreen.h"

namespace ovist_recorder::fullscreen {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ovist_protocol::settings::FullscreenGames;

// The four numbers are left, top, right and bottom, not a width and height: the second screen runs
// from x 1920 to 4480 and is 2560 wide.
constexpr Rect kPrimary{0, 0, 1920, 1080};
constexpr Rect kSecondScreen{1920, 0, 4480, 1440};

// Defaults describe a window that passes if its client area covers the monitor. A null exe leaves
// the path unset, which is how the "no image path" case is made.
ForegroundWindow window(Rect client, Rect monitor = kPrimary, const char* exe = "/games/cool/Cool Game!.exe",
                        WindowState state = WindowState::shown, std::uint32_t pid = 42) {
  ForegroundWindow w;
  if (exe) w.exe = exe;
  w.client = client;
  w.monitor = monitor;
  w.pid = pid;
  w.state = state;
  return w;
}

// Turns the result variant into text so that one table can compare all outcomes. A reason added to
// the enum needs its own case here, because control that leaves the switch reaches the final
// return.
std::string verdict(const FullscreenCheck& c) {
  if (std::holds_alternative<NotFullscreen>(c)) return "not fullscreen";
  if (const auto* r = std::get_if<Rejected>(&c)) {
    switch (r->reason) {
      case RejectReason::disabled: return "disabled";
      case RejectReason::no_executable: return "no executable";
      case RejectReason::denied: return "denied";
      case RejectReason::never_listed: return "never listed";
      case RejectReason::helper: return "helper";
    }
  }
  return "candidate";
}

TEST(FullscreenRule, Verdicts) {
  const auto denylist = load_denylist();
  // The stray spaces and capitals are deliberate: the entry must still match "/g/mygame.exe". Its
  // extension counts, though, so "/g/mygame" stays a candidate, unlike denylist entries, which
  // match with or without it.
  const FullscreenGames on{true, {"  MyGame.EXE "}};
  struct Case {
    const char* name;
    ForegroundWindow w;
    const char* expected;
    FullscreenGames settings;
  };
  // Each client edge may lie at most 1 pixel inside the monitor's edge, and any distance outside
  // it. A left edge of 2 or a top of 30 fails, while -8 passes. On the second monitor a right edge
  // of 3840 falls short of 4480. The empty monitor needs a refusal of its own, since a 10 by 10
  // client would cover a monitor of size zero.
  const Case cases[] = {
      {"exactly the monitor", window({0, 0, 1920, 1080}), "candidate", on},
      {"1 pixel in on every side", window({1, 1, 1919, 1079}), "candidate", on},
      {"2 pixels in on the left", window({2, 0, 1920, 1080}), "not fullscreen", on},
      {"client below a title bar", window({0, 30, 1920, 1080}), "not fullscreen", on},
      {"larger than the monitor", window({-8, -8, 1928, 1088}), "candidate", on},
      {"the second monitor", window({1920, 0, 4480, 1440}, kSecondScreen), "candidate", on},
      {"the primary's size on the second monitor", window({1920, 0, 3840, 1080}, kSecondScreen), "not fullscreen", on},
      {"minimised", window({0, 0, 1920, 1080}, kPrimary, "/g/a.exe", WindowState::minimised), "not fullscreen", on},
      {"hidden", window({0, 0, 1920, 1080}, kPrimary, "/g/a.exe", WindowState::hidden), "not fullscreen", on},
      {"cloaked", window({0, 0, 1920, 1080}, kPrimary, "/g/a.exe", WindowState::cloaked), "not fullscreen", on},
      {"the desktop", window({0, 0, 1920, 1080}, kPrimary, "/usr/bin/nautilus", WindowState::desktop), "not fullscreen", on},
      {"an empty monitor", window({0, 0, 10, 10}, Rect{0, 0, 0, 0}), "not fullscreen", on},
      {"switched off", window({0, 0, 1920, 1080}), "disabled", FullscreenGames{false, {}}},
      {"no image path", window({0, 0, 1920, 1080}, kPrimary, nullptr), "no executable", on},
      {"a browser", window({0, 0, 1920, 1080}, kPrimary, "C:\\Program Files\\Google\\chrome.exe"), "denied", on},
      {"a screen saver", window({0, 0, 1920, 1080}, kPrimary, "/w/Ribbons.scr"), "denied", on},
      {"on the user's never list", window({0, 0, 1920, 1080}, kPrimary, "/g/mygame.exe"), "never listed", on},
      {"never entries need the extension", window({0, 0, 1920, 1080}, kPrimary, "/g/mygame"), "candidate", on},
      {"a crash handler", window({0, 0, 1920, 1080}, kPrimary, "/g/UnityCrashHandler64.exe"), "helper", on},
      {"a setup program", window({0, 0, 1920, 1080}, kPrimary, "/g/setup.exe"), "helper", on},
      {"an updater without extension", window({0, 0, 1920, 1080}, kPrimary, "/g/GameUpdater"), "helper", on},
  };
  for (const auto& c : cases) EXPECT_EQ(verdict(check(c.w, c.settings, denylist)), c.expected) << c.name;
}

// The tracker holds the same settings object as the fixture, so a test can change the settings
// after construction. settings_ must stay declared above tracker_, whose initialiser uses it.
// Times are offsets from one fixed start, so no test has to sleep.
class Tracker : public ::testing::Test {
 protected:
  std::shared_ptr<installed::SharedFullscreen> settings_ =
      std::make_shared<installed::SharedFullscreen>(FullscreenGames{true, {}});
  FullscreenTracker tracker_{settings_, std::make_shared<const Denylist>(load_denylist())};
  Clock::time_point t0_ = Clock::now();
  Clock::time_point at(std::chrono::seconds s) const { return t0_ + s; }
};

// The observations at 0, 2 and 4 s only build up the count, and the one at 6 s returns the
// program. Taking it clears the count, so the observation at 8 s is a first one again and returns
// nothing.
TEST_F(Tracker, ACandidateIsTakenOnTheFourthObservationTwoSecondsApart) {
  const auto w = window({0, 0, 1920, 1080});
  EXPECT_FALSE(tracker_.observe(w, at(0s)));
  EXPECT_FALSE(tracker_.observe(w, at(2s)));
  EXPECT_FALSE(tracker_.observe(w, at(4s)));
  const auto taken = tracker_.observe(w, at(6s));
  ASSERT_TRUE(taken);
  EXPECT_EQ(*taken, (Candidate{"/games/cool/Cool Game!.exe", 42}));
  EXPECT_FALSE(tracker_.pending()) << "the count starts afresh";
  EXPECT_FALSE(tracker_.observe(w, at(8s)));
}

TEST_F(Tracker, AnythingElseInBetweenRestartsTheCount) {
  const auto w = window({0, 0, 1920, 1080});
  // The last entry has the same path but pid 44 instead of 42, so a program is identified by path
  // and pid together.
  const struct {
    const char* name;
    std::optional<ForegroundWindow> between;
  } cases[] = {
      {"another program", window({0, 0, 1920, 1080}, kPrimary, "/games/other.exe", WindowState::shown, 43)},
      {"no window", std::nullopt},
      {"the same program minimised", window({0, 0, 1920, 1080}, kPrimary, "/games/cool/Cool Game!.exe", WindowState::minimised)},
      {"the same program restarted", window({0, 0, 1920, 1080}, kPrimary, "/games/cool/Cool Game!.exe", WindowState::shown, 44)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one tracker and each begins again at 0 s, so a count left over from a case
    // that went wrong must not leak into the next.
    tracker_.clear_pending();
    EXPECT_FALSE(tracker_.observe(w, at(0s)));
    EXPECT_FALSE(tracker_.observe(w, at(2s)));
    // If the interruption merely paused the count, the observations at 0, 2, 6 and 8 s would make
    // four and the program would be taken at 8 s. Counting afresh from 6 s puts the fourth at 12
    // s.
    tracker_.observe(c.between, at(4s));
    EXPECT_FALSE(tracker_.observe(w, at(6s)));
    EXPECT_FALSE(tracker_.observe(w, at(8s)));
    EXPECT_FALSE(tracker_.observe(w, at(10s)));
    EXPECT_TRUE(tracker_.observe(w, at(12s)));
  }
}

TEST_F(Tracker, SwitchedOffNothingIsEverTaken) {
  // The change goes through the shared settings after the tracker was built, so the tracker has to
  // read them anew rather than keep a copy from construction. The loop makes 11 observations, well
  // past the four that would otherwise suffice.
  installed::set_fullscreen_settings(*settings_, FullscreenGames{false, {}});
  EXPECT_FALSE(tracker_.enabled());
  const auto w = window({0, 0, 1920, 1080});
  for (int s = 0; s <= 20; s += 2) EXPECT_FALSE(tracker_.observe(w, at(std::chrono::seconds(s))));
}

TEST(FullscreenNames, DisplayNameAndId) {
  // The first name wins unless it is a generic runtime name such as "Unity Player" or is empty
  // once trademark signs and spaces are removed. Then the second name is tried, and last the file
  // name without its extension.
  EXPECT_EQ(program_display_name("Unity Player", "My Game\u2122", "/g/x.exe"), "My Game");
  EXPECT_EQ(program_display_name(" \u00AE ", std::nullopt, "/g/Runner.x86_64"), "Runner");
  EXPECT_EQ(program_display_name("ELECTRON", "Chat", "/g/c"), "Chat");
  EXPECT_EQ(program_display_name(std::nullopt, std::nullopt, "/games/cool/Cool Game!.exe"), "Cool Game!");
  EXPECT_EQ(program_display_name(std::nullopt, std::nullopt, "C:\\Games\\Foo\\Foo.exe"), "Foo");
  EXPECT_EQ(fullscreen_game_id("/games/cool/Cool Game!.exe"), "exe-cool-game");
  // Each run of characters outside a-z and 0-9 becomes one hyphen, and hyphens at the ends are
  // dropped. Ü is not transliterated, so "__Über 2__" gives "ber-2". A name with nothing usable
  // leaves the bare prefix.
  EXPECT_EQ(fullscreen_game_id("/g/__Über 2__.exe"), "exe-ber-2");
  EXPECT_EQ(fullscreen_game_id("/g/!!!.exe"), "exe-");
  // The uncut name would give 59 letters, a hyphen and "bc", 62 characters. The expected id ends
  // before the hyphen, so shortening must not leave one at the end.
  EXPECT_EQ(fullscreen_game_id("/g/" + std::string(59, 'a') + " bc.exe"), "exe-" + std::string(59, 'a'));
}

}  // namespace
}  // namespace ovist_recorder::fullscreen
