// Running-game detection: which running process is the game (catalog before installed games
// before the fullscreen tracker), the changes one scan reports under a simulated clock, lister
// and probe, and the polling task's queue.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "recorder/games/scan.h"
#include "runtime/runtime.h"
#include "runtime/time.h"
#include "test_support.h"

namespace ovist_recorder::games {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace pack = ovist_events::pack;
using fullscreen::Rect;
using fullscreen::WindowState;

pack::KnownGame known(std::string id, std::string name, std::string process) {
  pack::KnownGame g;
  g.id = std::move(id);
  g.name = std::move(name);
  g.detection.processes = {std::move(process)};
  return g;
}

// The 7 is the flags value given to all entries made here. A test checks that it arrives unchanged
// in the reported game.
ProcessEntry proc(std::string exe, std::uint32_t pid, std::optional<std::filesystem::path> path = std::nullopt,
                  std::optional<std::uint64_t> start = std::nullopt) {
  return ProcessEntry{std::move(exe), std::move(path), 7, pid, start};
}

// The client area equals the monitor, so the window meets the fullscreen rule and only the
// program, its pid and the dwell decide the outcome.
ForegroundWindow front(const char* exe, std::uint32_t pid) {
  return ForegroundWindow{std::filesystem::path(exe), Rect{0, 0, 1920, 1080}, Rect{0, 0, 1920, 1080}, pid,
                          WindowState::shown};
}

// The lister and the probe give what the test last set; the clock reads the test's time.
struct Desk {
  std::mutex m;
  std::vector<ProcessEntry> processes;
  std::optional<ForegroundWindow> window;
  // Moved by hand, so a dwell of several seconds passes without waiting. The start lies well away
  // from the clock's zero, which keeps it distinct from a default time point.
  Clock::time_point now = Clock::time_point{} + 1000s;
  int probes = 0;
};

class ListerTwin : public ProcessLister {
 public:
  explicit ListerTwin(std::shared_ptr<Desk> d) : d_(std::move(d)) {}
  std::vector<ProcessEntry> processes() override {
    std::lock_guard lock(d_->m);
    return d_->processes;
  }

 private:
  std::shared_ptr<Desk> d_;
};

class ProbeTwin : public fullscreen::ForegroundProbe {
 public:
  explicit ProbeTwin(std::shared_ptr<Desk> d) : d_(std::move(d)) {}
  std::optional<ForegroundWindow> foreground() override {
    std::lock_guard lock(d_->m);
    // Counted so that a test can prove the foreground window is not looked up while a game is
    // current.
    ++d_->probes;
    return d_->window;
  }

 private:
  std::shared_ptr<Desk> d_;
};

// A GameStopped gives an empty string, so a comparison with an expected id fails with a readable
// message instead of throwing.
std::string started_id(const GameChange& c) {
  const auto* s = std::get_if<GameStarted>(&c);
  return s ? s->game.game.id.value : "";
}

// Joins the scanner to a simulated desk: tests set the processes, the window and the time, then
// read the changes that one scan returns. The scanner keeps the current game in its state between
// polls, so the order of polls within a test matters.
class Detection : public ::testing::Test {
 protected:
  Detection() {
    scanner_.sources.catalog =
        pack::GameCatalog({known("cs2", "Counter-Strike 2", "cs2.exe"), known("dota2", "Dota 2", "dota2.exe")});
    // The lookup goes by full path. An entry made without a path can therefore be found only
    // through the catalog.
    scanner_.sources.installed = [](const std::filesystem::path& p) -> std::optional<ovist_protocol::games::GameRef> {
      if (p == "/games/indie/indie.exe") return ovist_protocol::games::GameRef{ovist_protocol::GameId{"indie"}, "Indie"};
      return std::nullopt;
    };
    // The scanner gets a plain pointer to the tracker. tracker_ is declared before scanner_ so
    // that it is destroyed after it, and it must also outlive a scanner that a test moves into the
    // polling task.
    scanner_.sources.fullscreen = &tracker_;
    scanner_.lister = std::make_unique<ListerTwin>(desk_);
    scanner_.probe = std::make_unique<ProbeTwin>(desk_);
    // The lambda holds its own shared pointer to the desk, so the clock keeps working after the
    // scanner has been moved out of the fixture.
    scanner_.now = [d = desk_] { return d->now; };
  }
  // Runs one scan and leaves the time alone. Tests that need a dwell advance the clock themselves
  // between polls.
  std::vector<GameChange> poll(std::vector<ProcessEntry> processes) {
    desk_->processes = std::move(processes);
    return scan(scanner_);
  }

  std::shared_ptr<Desk> desk_ = std::make_shared<Desk>();
  std::shared_ptr<installed::SharedFullscreen> settings_ =
      std::make_shared<installed::SharedFullscreen>(ovist_protocol::settings::FullscreenGames{true, {}});
  fullscreen::FullscreenTracker tracker_{settings_, std::make_shared<const fullscreen::Denylist>(fullscreen::load_denylist())};
  Scanner scanner_;
};

TEST_F(Detection, WhichProcessIsTheGame) {
  struct Case {
    const char* name;
    std::vector<ProcessEntry> processes;
    std::string game;
    GameSource source;
  };
  // The catalog lists cs2 first, but the process list has dota2 first, and dota2 wins: the order
  // of the processes decides, not that of the catalog. "CS2.EXE" would have matched too, since
  // case is ignored.
  const Case cases[] = {
      {"the first catalog game in process order", {proc("bash", 1), proc("dota2.exe", 2), proc("CS2.EXE", 3)}, "dota2",
       GameSource::catalog},
      {"catalog before installed, even later in the list",
       {proc("indie.exe", 4, "/games/indie/indie.exe"), proc("cs2.exe", 5)}, "cs2", GameSource::catalog},
      {"installed games by path", {proc("indie.exe", 4, "/games/indie/indie.exe")}, "indie", GameSource::installed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the game found by the previous case. With a game still current, the scan would report
    // a stop as well, and the check for a single change would fail.
    scanner_.state = {};
    desk_->window = front("/games/cool/Cool Game!.exe", 9);
    // Puts a fullscreen program into the tracker first, so the check at the end of the loop can
    // show that the catalog or installed hit really removed it.
    tracker_.observe(desk_->window, desk_->now);
    ASSERT_TRUE(tracker_.pending());
    const auto changes = poll(c.processes);
    ASSERT_EQ(changes.size(), 1u);
    const auto& started = std::get<GameStarted>(changes[0]).game;
    EXPECT_EQ(started.game.id.value, c.game);
    EXPECT_EQ(started.source, c.source);
    EXPECT_EQ(started.flags, 7u);
    EXPECT_FALSE(tracker_.pending()) << "a catalog or installed hit makes the tracker forget its program";
  }
}

TEST_F(Detection, OnePollGivesStoppedThenStarted) {
  ASSERT_EQ(poll({proc("cs2.exe", 10)}).size(), 1u);
  // dota2 is already running here but is passed over while cs2 lives. Once cs2 is gone, the next
  // poll ends it and picks up dota2 in the same scan, with the stop first so that a receiver never
  // sees two games at once.
  EXPECT_TRUE(poll({proc("cs2.exe", 10), proc("dota2.exe", 11)}).empty()) << "one game at a time";
  const auto changes = poll({proc("dota2.exe", 11)});
  ASSERT_EQ(changes.size(), 2u);
  ASSERT_TRUE(std::holds_alternative<GameStopped>(changes[0]));
  EXPECT_EQ(std::get<GameStopped>(changes[0]).game.game.id.value, "cs2");
  EXPECT_EQ(started_id(changes[1]), "dota2");
  EXPECT_EQ(scanner_.state.current->pid, 11u);
  ASSERT_EQ(poll({}).size(), 1u) << "an empty list stops the game";
}

TEST_F(Detection, AReusedPidIsANewProcess) {
  ASSERT_EQ(poll({proc("cs2.exe", 10, std::nullopt, 500)}).size(), 1u);
  EXPECT_TRUE(poll({proc("cs2.exe", 10, std::nullopt, 500)}).empty());
  // Name and pid are the same as before and only the start time moved from 500 to 900. That alone
  // must end the old game and start a new one, because the system can hand a freed pid to another
  // process.
  const auto changes = poll({proc("cs2.exe", 10, std::nullopt, 900)});
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<GameStopped>(changes[0]));
  EXPECT_EQ(started_id(changes[1]), "cs2");
  EXPECT_EQ(std::get<GameStarted>(changes[1]).game.start_time, 900u);
}

TEST_F(Detection, AFullscreenProgramStartsAfterTheDwell) {
  const auto cool = proc("Cool Game!.exe", 21, "/games/cool/Cool Game!.exe");
  desk_->window = front("/games/cool/Cool Game!.exe", 21);
  std::vector<std::vector<GameChange>> polls;
  // The clock moves after each poll, so the four polls see 0, 2, 4 and 6 s. The first three report
  // nothing, and the fourth, stored at index 3, starts the game.
  for (int s = 0; s <= 6; s += 2) {
    polls.push_back(poll({proc("bash", 1), cool}));
    desk_->now += 2s;
  }
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(polls[static_cast<std::size_t>(i)].empty()) << "poll " << i;
  ASSERT_EQ(polls[3].size(), 1u);
  const auto& game = std::get<GameStarted>(polls[3][0]).game;
  EXPECT_EQ(game.source, GameSource::fullscreen);
  EXPECT_EQ(game.game.id.value, "exe-cool-game");
  EXPECT_EQ(game.game.name, "Cool Game!");
  // There is no catalog entry behind a game found by its fullscreen window, so users of this
  // pointer have to expect null.
  EXPECT_EQ(game.pack, nullptr);
  EXPECT_EQ(game.path, std::filesystem::path("/games/cool/Cool Game!.exe"));
  const int probes = desk_->probes;
  EXPECT_TRUE(poll({proc("bash", 1), cool}).empty());
  EXPECT_EQ(desk_->probes, probes) << "no probe while a game is current";
}

TEST_F(Detection, AnotherProgramInFrontRestartsTheDwell) {
  // Both programs stay in the process list throughout, so the delay can come only from the change
  // of the front window and not from a program that is missing.
  const std::vector<ProcessEntry> running{proc("Cool Game!.exe", 21, "/games/cool/Cool Game!.exe"),
                                          proc("other.exe", 22, "/games/other.exe")};
  for (int s = 0; s <= 12; s += 2) {
    // The interruption at 4 s discards the observations at 0 and 2 s. Counting begins again at 6
    // s, and 6, 8, 10 and 12 s make the four that are needed.
    desk_->window = s == 4 ? front("/games/other.exe", 22) : front("/games/cool/Cool Game!.exe", 21);
    const auto changes = poll(running);
    if (s < 12) {
      EXPECT_TRUE(changes.empty()) << "at " << s << " s";
    } else {
      ASSERT_EQ(changes.size(), 1u);
      EXPECT_EQ(started_id(changes[0]), "exe-cool-game");
    }
    desk_->now += 2s;
  }
}

TEST_F(Detection, AFullscreenCandidateMustBeRunning) {
  desk_->window = front("/games/cool/Cool Game!.exe", 21);
  // Four polls are enough to complete the dwell, yet the program is absent from the process list,
  // so no game may be reported.
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(poll({proc("bash", 1)}).empty());
    desk_->now += 2s;
  }
}

TEST_F(Detection, ChangesTravelOverTheQueueInOrderWithoutDrops) {
  // A slow receiver: the queue of 16 fills, the poller waits and nothing is lost.
  ovist_runtime::Runtime rt(ovist_runtime::testing::small());
  auto [tx, rx] = ovist_runtime::mpsc::channel<orchestrator::GameChange>(orchestrator::kInputCapacity);
  // Every scan toggles between two catalog games: each poll gives Stopped then Started.
  struct Toggling : ProcessLister {
    // Atomic because scans run on the runtime's blocking pool, where successive calls may come
    // from different threads.
    std::atomic<int> n{0};
    std::vector<ProcessEntry> processes() override {
      // The pid grows with each scan, so every scan shows a new process as well as the other game.
      // The first scan can give only a start; each later one gives a stop and a start.
      const int i = n++;
      return {i % 2 == 0 ? proc("cs2.exe", 100 + static_cast<std::uint32_t>(i))
                         : proc("dota2.exe", 100 + static_cast<std::uint32_t>(i))};
    }
  };
  scanner_.lister = std::make_unique<Toggling>();
  // The moved scanner still points to tracker_ in the fixture, so the poller has to be joined
  // before the test ends.
  auto owned = std::make_unique<Scanner>(std::move(scanner_));
  auto poller = rt.spawn(poll_foreground(rt.blocking(), std::move(owned), 1ms, std::move(tx)));
  std::vector<std::string> seen;
  // The receiver and the output are passed by reference. Both stay valid because block_on returns
  // only when the coroutine has finished.
  rt.block_on([](ovist_runtime::mpsc::Receiver<orchestrator::GameChange>& r, std::vector<std::string>& out)
                  -> ovist_runtime::Task<void> {
    while (out.size() < 60) {
      // Each pass adds one element, so the size is 10 just once and there is a single pause. At
      // one scan per millisecond, 200 ms is far more than it takes to fill the queue.
      if (out.size() == 10) co_await ovist_runtime::time::sleep(200ms);  // let the queue fill
      auto next = co_await r.recv();
      if (!next) co_return;
      if (const auto* s = std::get_if<orchestrator::GameStarted>(&next->value)) out.push_back("+" + s->game.id.value);
      else out.push_back("-" + std::get<orchestrator::GameStopped>(next->value).game.id.value);
    }
  }(rx, seen));
  // The loop above returns early if the channel ends, so the count is checked before the order.
  // Otherwise a short but well ordered sequence would pass.
  ASSERT_EQ(seen.size(), 60u);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // +cs2, -cs2, +dota2, -dota2, +cs2, ...
    const std::size_t k = i % 4;
    const char* expected = k == 0 ? "+cs2" : k == 1 ? "-cs2" : k == 2 ? "+dota2" : "-dota2";
    EXPECT_EQ(seen[i], expected) << i;
  }
  // Closing the receiver is what ends the poller. Joining first would wait for a task that has no
  // reason to stop.
  rx.close();
  auto ended = rt.block_on(poller.join());
  EXPECT_TRUE(ended) << "the poller stops once the receiver is gone";
}

constexpr auto kPeriod = 50ms;

TEST_F(Detection, TicksMissedDuringAStallAreSkipped) {
  // The first scan stalls for many periods; afterwards scans keep one period apart instead of
  // catching up in a burst.
  ovist_runtime::Runtime rt(ovist_runtime::testing::small());
  struct Starts {
    std::mutex m;
    std::vector<Clock::time_point> at;
  };
  // Notes when each scan starts and holds up only the first, for ten periods or 500 ms. The empty
  // process list yields no changes, so the queue stays empty and waiting on it cannot affect the
  // timing.
  struct Stalling : ProcessLister {
    std::shared_ptr<Starts> starts = std::make_shared<Starts>();
    std::vector<ProcessEntry> processes() override {
      std::size_t n = 0;
      {
        // The lock ends with this block, before the stall, so the waiting test can read the list
        // while the first scan sleeps.
        std::lock_guard lock(starts->m);
        starts->at.push_back(Clock::now());
        n = starts->at.size();
      }
      if (n == 1) std::this_thread::sleep_for(10 * kPeriod);
      return {};
    }
  };
  auto lister = std::make_unique<Stalling>();
  const auto seen = lister->starts;  // outlives the scanner, which ends with the poller
  scanner_.lister = std::move(lister);
  auto [tx, rx] = ovist_runtime::mpsc::channel<orchestrator::GameChange>(orchestrator::kInputCapacity);
  // tx is copied rather than moved, so a sender remains in the test. The poller's end therefore
  // depends on the receiver being closed.
  auto poller = rt.spawn(poll_foreground(rt.blocking(), std::make_unique<Scanner>(std::move(scanner_)), kPeriod, tx));
  ASSERT_TRUE(ovist_runtime::testing::wait_until(
      [&] {
        std::lock_guard lock(seen->m);
        // Four starts leave two gaps to check, from the second scan to the third and from the
        // third to the fourth. The gap after the first scan contains the stall itself and is left
        // out.
        return seen->at.size() >= 4;
      },
      1ms));
  rx.close();
  (void)rt.block_on(poller.join());
  std::lock_guard lock(seen->m);
  // Missed ticks fired in a burst would bring these scans back to back. Each scan also waits for
  // a blocking-pool thread before its start is noted, so on a loaded machine a gap can fall short
  // of the period by that wait: half a period tells the two apart.
  for (std::size_t i = 1; i + 1 < seen->at.size(); ++i)
    EXPECT_GE(seen->at[i + 1] - seen->at[i], kPeriod / 2) << "scan " << i + 1 << " came in a burst";
}

}  // namespace
}  // namespace ovist_recorder::games
