// The sound-cue task over a real event bus with the log-only player, the cue choice from daemon
// events, and the sound preview's checks.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

#include "orchestrator_support.h"
#include "recorder/sounds/cues.h"

namespace ovist_recorder::testing {
namespace {

namespace st = ovist_protocol::status;
namespace se = ovist_protocol::settings;
namespace games = ovist_protocol::games;
using sounds::SoundCue;

// The base settings of the task tests; a test that needs something off changes its own copy. The
// clip_saved switch also governs the bookmark cue, which CuesFollowTheSettings relies on.
se::SoundSettings cues_on() {
  se::SoundSettings s;
  s.enabled = true;
  s.pack = se::SoundPack::tape;
  s.volume = 0.5f;
  s.events.clip_saved = true;
  s.events.session = true;
  return s;
}

// The kind is Bookmark for every source, so the source alone decides whether a cue follows: user
// gives one, vision and official_api give none. Each call makes a new session id, so two bookmarks
// count as repeats even though their sessions differ.
st::DaemonEvent bookmark(games::GameEventSource source = games::GameEventSource::user) {
  games::GameEvent e;
  e.session_id = SessionId::generate();
  e.game = ovist_protocol::GameId{"cs2"};
  e.kind = games::GameEventKind(games::Bookmark{});
  e.source = source;
  return st::DaemonEvent(st::DaemonEventKinds::GameEvent{e});
}

st::DaemonEvent status_event(st::RecorderState state) {
  st::RecorderStatus s;
  s.state = std::move(state);
  return st::DaemonEvent(st::DaemonEventKinds::Status{s});
}

st::RecorderState recording(const SessionId& id) {
  st::RecorderState::Recording r;
  r.session_id = id;
  return st::RecorderState(r);
}

class SoundCuesTest : public LibraryTest {
 protected:
  // Runs after the test body, whose local bus is destroyed by then, so the task may outlive the
  // bus for a moment. The null check covers a test that stopped before it started a task.
  void TearDown() override {
    if (cues_) cues_->stop();
  }
  std::shared_ptr<sounds::SoundCues> cues_;
};

TEST_F(SoundCuesTest, UserBookmarkLogsTheCueAtMostOncePer300Ms) {
  CapturedLog log("debug");
  events::EventStream bus;
  cues_ = sounds::start(rt_.executor(), sounds::log_only_player(), bus.subscribe(), cues_on());
  bus.publish(bookmark());
  bus.publish(bookmark());
  bus.publish(bookmark(games::GameEventSource::vision));
  ASSERT_TRUE(eventually_holds([&] { return !log.with("sound cue (no audio output)").empty(); }));
  // The wait above ends at the first line. This pause gives a wrongly played repeat, or a cue for
  // the vision bookmark, time to show before the lines are counted.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto lines = log.with("sound cue (no audio output)");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("DEBUG ovist_recorder::sounds::output: sound cue (no audio output) pack=Tape cue=Bookmark"),
            std::string::npos)
      << lines[0];
}

TEST_F(SoundCuesTest, TaskGoesOnAfterFallingBehind) {
  CapturedLog log("debug");
  events::EventStream bus(2);
  // Subscribing before publishing matters: the six bookmarks pile up against a bus made with size
  // 2 while no task reads them. The task then starts already behind and must still play a cue from
  // what is left.
  auto subscription = bus.subscribe();
  for (int i = 0; i < 6; ++i) bus.publish(bookmark());
  cues_ = sounds::start(rt_.executor(), sounds::log_only_player(), std::move(subscription), cues_on());
  EXPECT_TRUE(eventually_holds([&] { return !log.with("cue=Bookmark").empty(); }));
}

TEST_F(SoundCuesTest, CuesFollowTheSettings) {
  CapturedLog log("debug");
  events::EventStream bus;
  auto off = cues_on();
  off.events.clip_saved = false;
  cues_ = sounds::start(rt_.executor(), sounds::log_only_player(), bus.subscribe(), off);
  bus.publish(bookmark());
  const auto a = SessionId::generate();
  bus.publish(status_event(st::RecorderState(st::RecorderState::WaitingForGame{})));
  bus.publish(status_event(recording(a)));
  // The bookmark was published before the statuses on the same bus, so once SessionStarted is
  // logged the bookmark has been handled too. That makes the check for no Bookmark line meaningful
  // without a sleep.
  ASSERT_TRUE(eventually_holds([&] { return !log.with("cue=SessionStarted").empty(); }));
  EXPECT_TRUE(log.with("cue=Bookmark").empty());
  // A change of settings reaches the task.
  cues_->settings->set(cues_on());
  // Should this come within 300 ms of the first bookmark, it plays only because a cue switched off
  // by its event setting opens no repeat window. Pack none behaves differently, as the next test
  // shows.
  bus.publish(bookmark());
  EXPECT_TRUE(eventually_holds([&] { return !log.with("cue=Bookmark").empty(); }));
}

TEST_F(SoundCuesTest, PackNoneSilencesCuesButStartsTheRepeatWindow) {
  struct Counting final : sounds::CuePlayer {
    // Atomic because the task calls play on the runtime while the test reads the count.
    std::atomic<int> plays{0};
    bool play(sounds::SoundPack, SoundCue, double) override { return ++plays > 0; }
    bool preview(sounds::SoundPack, double) override { return true; }
  };
  auto player = std::make_shared<Counting>();
  // Time for the task is this counter, starting at 10,000 ms. The sleeps below let the task run
  // but do not move its clock, so the distances between bookmarks are exact.
  auto now_ms = std::make_shared<std::atomic<std::int64_t>>(10'000);
  events::EventStream bus;
  auto silent = cues_on();
  silent.pack = se::SoundPack::none;
  cues_ = sounds::start(rt_.executor(), player, bus.subscribe(), silent, [now_ms] {
    return sounds::CueClock::time_point{} + std::chrono::milliseconds(now_ms->load());
  });
  bus.publish(bookmark());
  // Nothing tells when a silent cue was handled: give the task time.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(player->plays.load(), 0);
  // Within 300 ms of the silent one the same cue stays quiet, even with a pack again.
  cues_->settings->set(cues_on());
  *now_ms += 299;
  // The clock reads 10,299 here, 299 ms after the silent cue and so one short of the window's end.
  // The next bookmark comes at 10,599, which is 300 ms after this one, so it plays whether or not
  // a suppressed repeat restarts the window.
  bus.publish(bookmark());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(player->plays.load(), 0);
  *now_ms += 300;
  bus.publish(bookmark());
  EXPECT_TRUE(eventually_holds([&] { return player->plays.load() == 1; }));
}

// One chooser runs through all rows and remembers the last status, so the rows depend on their
// order. Recording a twice gives one start; going from a straight to b gives a stop and then a
// start; the same Blocked problem twice sounds once. Blocked after recording b gives the problem
// cue alone, without a stop.
TEST(SoundCueChoice, StatusesGiveTheirCuesInOrder) {
  se::CueChooser chooser;
  const auto a = SessionId::generate(), b = SessionId::generate();
  const st::Problem disk{st::ProblemKinds::DiskFull{}};
  struct Case {
    st::DaemonEvent event;
    std::vector<SoundCue> cues;
  };
  const std::vector<Case> cases{
      {status_event(st::RecorderState(st::RecorderState::WaitingForGame{})), {}},
      {status_event(recording(a)), {SoundCue::session_started}},
      {status_event(recording(a)), {}},
      {status_event(recording(b)), {SoundCue::session_stopped, SoundCue::session_started}},
      {status_event(st::RecorderState(st::RecorderState::Blocked{disk})), {SoundCue::problem}},
      {status_event(st::RecorderState(st::RecorderState::Blocked{disk})), {}},
      {bookmark(), {SoundCue::bookmark}},
      {bookmark(games::GameEventSource::official_api), {}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(sounds::cue_for_event(chooser, cases[i].event), cases[i].cues) << "case " << i;
}

TEST(SoundPreview, VolumeOutsideZeroToOneIsRefused) {
  struct Counting final : sounds::CuePlayer {
    int previews = 0;
    bool play(sounds::SoundPack, SoundCue, double) override { return true; }
    bool preview(sounds::SoundPack, double) override { return ++previews > 0; }
  } player;
  // NaN is in the list because every ordered comparison with it is false: a check that only
  // refuses v < 0 or v > 1 would let it through.
  for (float v : {1.0001f, -0.1f, 2.0f, std::nanf("")}) {
    auto r = sounds::play_preview(&player, sounds::SoundPack::chime, v);
    ASSERT_FALSE(r) << v;
    EXPECT_EQ(r.error(), api::CommandError::bad_request("volume must be within 0.0..=1.0")) << v;
  }
  // A refused volume must not reach the player at all; returning the error is not enough.
  EXPECT_EQ(player.previews, 0);
  EXPECT_TRUE(sounds::play_preview(&player, sounds::SoundPack::chime, 0.0f));
  EXPECT_TRUE(sounds::play_preview(&player, sounds::SoundPack::chime, 1.0f));
  EXPECT_EQ(player.previews, 2);
  // Pack none is a success, not an error, but the player is not asked, so the count stays at 2.
  EXPECT_TRUE(sounds::play_preview(&player, sounds::SoundPack::none, 0.5f));
  EXPECT_EQ(player.previews, 2);
}

}  // namespace
}  // namespace ovist_recorder::testing
