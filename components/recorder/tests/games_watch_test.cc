// The games watcher step: which running process is the game (catalog before installed games
// before the fullscreen tracker), and the changes one poll reports.
#include <gtest/gtest.h>

#include <vector>

#include "recorder/games/watch.h"

namespace ovist_recorder::games {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace pack = ovist_events::pack;

pack::KnownGame known(std::string id, std::string name, std::string process) {
  pack::KnownGame g;
  g.id = std::move(id);
  g.name = std::move(name);
  g.detection.processes = {std::move(process)};
  return g;
}

ProcessEntry proc(std::string exe, std::uint32_t pid, std::optional<std::filesystem::path> path = std::nullopt) {
  return ProcessEntry{std::move(exe), std::move(path), 7, pid};
}

// Names the foreground program once it is asked with a pid set by the test.
class TrackerTwin : public FullscreenTracker {
 public:
  bool on = true;
  std::optional<std::uint32_t> names;
  int resets = 0;
  bool enabled() const override { return on; }
  std::optional<std::uint32_t> step(const std::optional<ForegroundWindow>&, Clock::time_point) override { return names; }
  void reset() override { ++resets; }
};

class WatchStep : public ::testing::Test {
 protected:
  WatchSources sources() {
    WatchSources s;
    s.catalog = pack::GameCatalog({known("cs2", "Counter-Strike 2", "cs2.exe"), known("dota2", "Dota 2", "dota2.exe")});
    s.installed = [](const std::filesystem::path& p) -> std::optional<ovist_protocol::games::GameRef> {
      if (p == "/games/indie/indie.exe") return ovist_protocol::games::GameRef{ovist_protocol::GameId{"indie"}, "Indie"};
      return std::nullopt;
    };
    s.fullscreen = &tracker_;
    return s;
  }
  // Steps until no change, as the watcher does in one poll.
  std::vector<GameChange> poll(const std::vector<ProcessEntry>& processes) {
    const auto s = sources();
    std::vector<GameChange> out;
    while (auto change = watch_step(state_, s, processes, std::nullopt, Clock::now())) out.push_back(std::move(*change));
    return out;
  }
  static std::string started_id(const GameChange& c) {
    const auto* s = std::get_if<GameStarted>(&c);
    return s ? s->game.game.id.value : "";
  }

  WatcherState state_;
  TrackerTwin tracker_;
};

TEST_F(WatchStep, WhichProcessIsTheGame) {
  struct Case {
    const char* name;
    std::vector<ProcessEntry> processes;
    std::string game;
    Detection detection;
  };
  const Case cases[] = {
      {"the first catalog game in process order", {proc("bash", 1), proc("dota2.exe", 2), proc("CS2.EXE", 3)}, "dota2",
       Detection::catalog},
      {"catalog before installed, even later in the list",
       {proc("indie.exe", 4, "/games/indie/indie.exe"), proc("cs2.exe", 5)}, "cs2", Detection::catalog},
      {"installed games by path", {proc("indie.exe", 4, "/games/indie/indie.exe")}, "indie", Detection::installed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    state_ = {};
    const auto changes = poll(c.processes);
    ASSERT_EQ(changes.size(), 1u);
    const auto& started = std::get<GameStarted>(changes[0]).game;
    EXPECT_EQ(started.game.id.value, c.game);
    EXPECT_EQ(started.detection, c.detection);
    EXPECT_EQ(started.flags, 7u);
  }
  // A catalog or installed hit makes the tracker forget its program.
  EXPECT_EQ(tracker_.resets, 3);
}

TEST_F(WatchStep, OnePollGivesStoppedThenStarted) {
  ASSERT_EQ(poll({proc("cs2.exe", 10)}).size(), 1u);
  EXPECT_TRUE(poll({proc("cs2.exe", 10)}).empty());
  const auto changes = poll({proc("dota2.exe", 11)});
  ASSERT_EQ(changes.size(), 2u);
  ASSERT_TRUE(std::holds_alternative<GameStopped>(changes[0]));
  EXPECT_EQ(std::get<GameStopped>(changes[0]).game.game.id.value, "cs2");
  EXPECT_EQ(started_id(changes[1]), "dota2");
  EXPECT_EQ(state_.current->pid, 11u);
}

TEST_F(WatchStep, TheFullscreenTrackerNamesAProgramByItsFile) {
  const auto s = sources();
  EXPECT_TRUE(needs_foreground(state_, s));
  tracker_.names = 21;
  EXPECT_TRUE(poll({proc("/opt/game/Runner.x86_64", 20)}).empty()) << "the named pid is not running";
  const auto changes = poll({proc("/opt/game/Runner.x86_64", 21)});
  ASSERT_EQ(changes.size(), 1u);
  const auto& started = std::get<GameStarted>(changes[0]).game;
  EXPECT_EQ(started.game.id.value, "Runner.x86_64");
  EXPECT_EQ(started.game.name, "Runner");
  EXPECT_EQ(started.detection, Detection::fullscreen);
  EXPECT_EQ(started.pack, nullptr);
  EXPECT_EQ(tracker_.resets, 0);
  EXPECT_FALSE(needs_foreground(state_, s)) << "a game is current";
  tracker_.on = false;
  state_ = {};
  EXPECT_FALSE(needs_foreground(state_, s));
  EXPECT_TRUE(poll({proc("/opt/game/Runner.x86_64", 21)}).empty()) << "a disabled tracker names nothing";
}

}  // namespace
}  // namespace ovist_recorder::games
