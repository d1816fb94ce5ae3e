// Hotkey actions and bookmarks over a state record, a real library and the simulated backend:
// each hotkey runs its command's routine, failures are only logged, a storage box ignores them;
// and the settings changes that act on a running capture. The state's tasks report into its
// inbox, which the tests hand to the message handler.
#include <gtest/gtest.h>

#include <functional>

#include "orchestrator_state_support.h"
#include "volume_support.h"
#include "orchestrator_support.h"
#include "recorder/library/clips.h"
#include "recorder/media/simulated/backend.h"
#include "orchestrator_seams.h"

namespace ovist_recorder::testing {
namespace {

namespace cap = ::ovist_recorder::orchestrator::capture;
namespace hk = ovist_protocol::hotkeys;
using Ev = st::DaemonEventKinds;
using Hotkey = cap::HotkeyCommand;

// Replay buffer mode that also buffers the desktop while no game runs, so automatic recording has
// something to start in tests that set no current game.
const ps::RecordingSettings kDesktopBuffer{ps::RecordingMode::replay_buffer,
                                           ps::BetweenGames{ps::DesktopReplayBuffer{ps::Smoothness::smooth}}};

// Runs hotkey routines directly on a state the test owns. Nothing handles the messages of the
// state's tasks in the background, so a check that depends on a capture's start or end must first
// go through settle_start() or pump().
class HotkeyTest : public StateTest {
 protected:
  void SetUp() override {
    StateTest::SetUp();
    rebuild();
  }

  // Builds the state around the simulated backend, then fills in by hand what the tests need
  // besides. The encoders are asked of the state's own backend, so this can only follow build().
  void rebuild() {
    build([&](orch::OrchestratorDeps& deps) { deps.backend = sim_; });
    state().executor = rt_.executor();
    auto encoders = wait(state().backend->runtime_info());
    state().hardware_encoder = encoders.encoder;
    state().cpu_encoder = encoders.cpu_encoder;
    state().disk_space = std::make_shared<FakeDiskSpace>();
  }

  // The hotkey's action, and the capture start it may have left under way.
  void press(Hotkey command) {
    // Waiting ends with the routine, not with the capture it may have begun; the settle_start()
    // after it handles that. Its result is dropped because many hotkeys start nothing.
    wait(cap::hotkey_action(state(), std::move(command)));
    (void)settle_start();
  }

  // Stops whatever runs and handles the ends of every capture.
  void finish_all() {
    (void)cap::take_capture(state(), state());
    // Taking the capture out of its slot only begins the stop. The record stays in `captures`
    // until its end is handled, so the test pumps until the table is empty.
    EXPECT_TRUE(pump([&] { return state().captures.empty(); }));
  }

  // Null while nothing is running. The tests copy the session id out before any step that may
  // replace the capture, and compare ids rather than pointers.
  const orch::capture::CaptureRecord* current() { return cap::running(state()); }
  // Being paused is not enough: the slot can also hold a pause for another reason, such as Away,
  // and the toggle treats the two differently.
  bool paused_by_user() {
    const auto* p = std::get_if<orch::capture::slots::Paused>(&state().capture);
    return p && p->reason.is<st::PauseReason::User>();
  }

  // Initialized after the base class, whose rt_ it uses, and before SetUp() hands it to the state.
  std::shared_ptr<media::simulated::SimulatedBackend> sim_ =
      std::make_shared<media::simulated::SimulatedBackend>(20.0, &rt_.blocking());
};

// Covers how a length becomes the seconds asked for, then how a fired binding becomes a command.
// The two meet in the default save binding.
TEST_F(HotkeyTest, TheReplayLengthOfSaveReplay) {
  using L = hk::ReplayLength;
  struct Case {
    const char* name;
    std::optional<L> length;
    // In microseconds, while the expected result is in seconds.
    std::int64_t buffer_us;
    std::uint32_t seconds;
  };
  // The binding's own 45 seconds stand even though the buffer holds 30. For the whole buffer the
  // division drops the fraction, so 30,900,000 gives 30; 400,000 would give 0 and is raised to 1;
  // 5,000,000,000,000,000 is five billion seconds and is held at the largest 32-bit value.
  const Case cases[] = {
      {"the binding's seconds", L{hk::ReplaySeconds{45}}, 30'000'000, 45},
      {"the whole buffer", L{L::WholeBuffer{}}, 30'000'000, 30},
      {"no length is the whole buffer, in whole seconds", std::nullopt, 30'900'000, 30},
      {"a buffer under a second asks for one", L{L::WholeBuffer{}}, 400'000, 1},
      {"a buffer beyond 32 bits of seconds", std::nullopt, 5'000'000'000'000'000, 4'294'967'295u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cap::replay_seconds(c.length, MediaTime{c.buffer_us}), c.seconds);
  }
  // A fired binding carries its length to SaveReplay and its key state to PushToTalk.
  const auto save = Hotkey::from_binding(hk::HotkeyAction::save_replay,
                                         hk::HotkeyParams{hk::SaveReplayParams{L{hk::ReplaySeconds{15}}}}, true);
  EXPECT_EQ(save.name(), "SaveReplay");
  EXPECT_EQ(std::get<Hotkey::SaveReplay>(save.value).length, L{hk::ReplaySeconds{15}});
  // The default save binding has no parameters: it keeps the last 30 seconds, not the buffer.
  const auto plain = Hotkey::from_binding(hk::HotkeyAction::save_replay, std::nullopt, true);
  EXPECT_EQ(std::get<Hotkey::SaveReplay>(plain.value).length, L{hk::ReplaySeconds{30}});
  // The buffer here holds 120 seconds and the answer is still 30. So the default is filled in by
  // from_binding; had the missing parameters been passed on as no length, replay_seconds would
  // have answered 120.
  EXPECT_EQ(cap::replay_seconds(std::get<Hotkey::SaveReplay>(plain.value).length, MediaTime{120'000'000}), 30u);
  // The last argument is the key state, so false is the release of the key. The save bindings
  // above pass true and have no use for it in their checks.
  const auto up = Hotkey::from_binding(hk::HotkeyAction::push_to_talk, std::nullopt, false);
  EXPECT_EQ(up.name(), "PushToTalk");
  EXPECT_FALSE(std::get<Hotkey::PushToTalk>(up.value).down);
}

TEST_F(HotkeyTest, ABookmarkMarksTheLiveEdgeOfTheRunningCapture) {
  CapturedLog log;
  // The command returns the refusal to its caller. The hotkey pressed next has no caller to tell,
  // so the same text must turn up in the log.
  EXPECT_EQ(refused(cmd::Bookmark{}), (api::ApiError{api::ErrorCode::conflict, "nothing is recording"}));
  press(Hotkey{Hotkey::Bookmark{}});
  EXPECT_EQ(log.matching({"hotkey had no effect", "action=Bookmark", "nothing is recording"}).size(), 1u)
      << ::testing::PrintToString(log.lines());

  ASSERT_TRUE(wait(cap::resume_buffer(state())));
  ASSERT_TRUE(settle_start());
  // Lets the capture run for two seconds of media first, so that a bookmark at the live edge
  // differs clearly from one at position 0.
  ASSERT_TRUE(pump([&] { return current() && cap::capture_position(*current()).value >= 2'000'000; }));
  (void)published();
  const auto session = current()->session_id;
  // Read before the bookmark is made. The capture runs on in between, so this is a lower bound for
  // the event's position and not its exact value.
  const auto at = cap::capture_position(*current());
  ASSERT_TRUE(run(cmd::Bookmark{}).has_value());
  // The published() call before the bookmark dropped the events of the start, so a GameEvent found
  // here comes from the bookmark.
  const auto events = published();
  const st::DaemonEvent* marked = nullptr;
  for (const auto& e : events)
    if (e.get<Ev::GameEvent>()) marked = &e;
  ASSERT_NE(marked, nullptr);
  const auto& event = marked->get<Ev::GameEvent>()->event;
  EXPECT_EQ(event.session_id, session);
  // No game is set in this state, so the bookmark is filed under the desktop.
  EXPECT_EQ(event.game.value, "desktop");
  EXPECT_TRUE(event.kind.is<ovist_protocol::games::Bookmark>());
  EXPECT_EQ(event.source, ovist_protocol::games::GameEventSource::user);
  EXPECT_EQ(event.confidence, 1.0f);
  EXPECT_GE(event.at.value, at.value);
  // The row is compared with the position in the published event, not with the earlier reading:
  // subscribers and the library must agree on the same moment.
  EXPECT_EQ(one("SELECT game || ' ' || at FROM game_events WHERE session_id = '" + session.to_string() + "'"),
            "desktop " + std::to_string(event.at.value));

  // While paused there is nothing to mark.
  ASSERT_TRUE(cap::pause_buffer(state()));
  EXPECT_EQ(refused(cmd::Bookmark{}).message, "nothing is recording");
  finish_all();
}

// Walks one state through both toggles, so each step starts from the slot the one before left
// behind.
TEST_F(HotkeyTest, PauseBufferTogglesAndToggleSessionStartsOrStops) {
  CapturedLog log;
  ASSERT_TRUE(wait(cap::resume_buffer(state())));
  ASSERT_TRUE(settle_start());
  ASSERT_NE(current(), nullptr);
  press(Hotkey{Hotkey::PauseBuffer{}});
  EXPECT_TRUE(paused_by_user());
  press(Hotkey{Hotkey::PauseBuffer{}});
  ASSERT_NE(current(), nullptr);
  // Resuming brings back a plain buffer; only ToggleSession makes a full session.
  EXPECT_FALSE(current()->full_session);

  // Paused for another reason, the hotkey pauses for the user instead of resuming.
  (void)cap::take_capture(state(), state());
  // Set by hand after the running capture was taken out. A plain toggle would see a paused slot
  // and resume; the pause must become the user's instead, and only the next press could resume.
  state().capture = orch::capture::slots::Paused{st::PauseReason{st::PauseReason::Away{}}};
  press(Hotkey{Hotkey::PauseBuffer{}});
  EXPECT_TRUE(paused_by_user());

  // Pressed while the user's pause is in force, which must not keep a session from starting.
  press(Hotkey{Hotkey::ToggleSession{}});
  ASSERT_NE(current(), nullptr);
  EXPECT_TRUE(current()->full_session);
  const auto session = current()->session_id;
  press(Hotkey{Hotkey::ToggleSession{}});
  // Once the session stops, the slot may be empty or already hold another capture. Both are
  // accepted, as long as it is not the same session.
  EXPECT_TRUE(current() == nullptr || current()->session_id != session);
  // The end must be handled before the next check, which reads the end time from the library; a
  // session still open has none.
  EXPECT_TRUE(pump([&] { return !state().captures.contains(session); }));
  EXPECT_NE(one("SELECT ended_at FROM sessions WHERE id = '" + session.to_string() + "'"), "<null>");

  // A refusal of the routine is only logged.
  ASSERT_TRUE(run(cmd::StartSession{}).has_value());
  press(Hotkey{Hotkey::PauseBuffer{}});
  EXPECT_EQ(log.matching({"hotkey had no effect", "action=PauseBuffer", "a full session is recording; stop it instead"})
                .size(),
            1u);
  finish_all();
}

// The one clip that qualifies is also the oldest, so the test passes only if each newer clip is
// left out for its own reason.
TEST_F(HotkeyTest, OpenLastClipOpensTheNewestReadyClip) {
  CapturedLog log;
  press(Hotkey{Hotkey::OpenLastClip{}});
  EXPECT_EQ(log.matching({"hotkey had no effect", "action=OpenLastClip", "there is no clip yet"}).size(), 1u);

  const auto session = add_session();
  // Makes a clip that can lack one condition at a time. The row goes in first because the file and
  // the deletion are then set by clip id.
  auto clip_at = [&](std::int64_t created, bool ready, bool file, bool deleted) {
    auto c = make_clip(session, UnixMillis{created});
    if (!ready) c.state = pl::ClipState{pl::ClipPending{}};
    ok(library::clips::insert_clip(lib(), c));
    if (file) ok(library::clips::set_clip_file(lib(), c.id, data_dir() / (c.id.to_string() + ".mp4")));
    if (deleted) ok(library::clips::delete_clip(lib(), {c.id}, UnixMillis{created + 1}));
    return c.id;
  };
  const auto wanted = clip_at(1000, true, true, false);
  (void)clip_at(2000, true, true, true);    // deleted
  (void)clip_at(3000, true, false, false);  // no file
  (void)clip_at(4000, false, true, false);  // not ready
  (void)published();
  press(Hotkey{Hotkey::OpenLastClip{}});
  // Comparing the whole list also proves that no second event was published.
  EXPECT_EQ(published(), (std::vector<st::DaemonEvent>{st::DaemonEvent{Ev::OpenClip{wanted}}}));
}

TEST_F(HotkeyTest, PaletteAndDiscordAreAnnouncedAndAStorageBoxIgnoresEveryHotkey) {
  press(Hotkey{Hotkey::CommandPalette{}});
  press(Hotkey{Hotkey::CopyForDiscord{}});
  EXPECT_EQ(published(), (std::vector<st::DaemonEvent>{st::DaemonEvent{Ev::HotkeyAction{hk::HotkeyAction::command_palette}},
                                                       st::DaemonEvent{Ev::HotkeyAction{hk::HotkeyAction::copy_for_discord}}}));
  CapturedLog log;
  // An open receiving buffer is what makes this state a storage box. It is set only after the two
  // announcements above, so the same CommandPalette key is seen working first and ignored
  // afterwards.
  state().receiving = st::BufferState::open;
  for (auto command : {Hotkey{Hotkey::CommandPalette{}}, Hotkey{Hotkey::ToggleSession{}}, Hotkey{Hotkey::OpenLastClip{}}})
    press(command);
  EXPECT_TRUE(published().empty());
  EXPECT_EQ(current(), nullptr);
  // One line for each of the three presses. They are turned away before their routines run, so the
  // log has no line about a hotkey without effect, although OpenLastClip would have found no clip.
  EXPECT_EQ(log.with("a storage box ignores hotkeys").size(), 3u);
  EXPECT_EQ(log.matching({"a storage box ignores hotkeys", "action=CommandPalette"}).size(), 1u);
  EXPECT_TRUE(log.with("hotkey had no effect").empty());
}

// Settings changes that act on a running capture.

TEST_F(HotkeyTest, ANewEncoderPreferenceHandsAnAutomaticBufferOverAndLeavesASessionAlone) {
  CapturedLog log;
  // A buffer between games, which the change starts on its own.
  auto pc = state().pc_settings;
  // With no game running, this setting alone gives the update a reason to start a capture.
  pc.capture.recording = kDesktopBuffer;
  ASSERT_TRUE(run(cmd::UpdatePcSettings{pc}).has_value());
  ASSERT_NE(current(), nullptr);
  // The handover below applies to captures that started on their own, so the test stops here if
  // this one did not.
  ASSERT_TRUE(current()->automatic);
  // Kept so the old buffer can be looked up once another capture has taken the slot.
  const auto buffer = current()->session_id;
  pc.capture.encoder = ps::EncoderPreference::cpu;
  ASSERT_TRUE(run(cmd::UpdatePcSettings{pc}).has_value());
  ASSERT_NE(current(), nullptr);
  EXPECT_NE(current()->session_id, buffer);
  EXPECT_TRUE(state().captures.contains(buffer)) << "the old buffer is stopped after the new one started";
  EXPECT_EQ(log.with("buffer handed over").size(), 1u);
  EXPECT_EQ(log.matching({"encoder preference changed", "preference=Cpu", "available=true"}).size(), 1u)
      << ::testing::PrintToString(log.lines());

  // A full session keeps its encoder.
  ASSERT_TRUE(run(cmd::StartSession{}).has_value());
  ASSERT_TRUE(current()->full_session);
  const auto session = current()->session_id;
  pc.capture.encoder = ps::EncoderPreference::hardware;
  ASSERT_TRUE(run(cmd::UpdatePcSettings{pc}).has_value());
  EXPECT_EQ(current()->session_id, session);
  // Still the one handover from before: switching the preference back to hardware neither replaced
  // the session nor started a second handover.
  EXPECT_EQ(log.with("buffer handed over").size(), 1u);
  finish_all();
}

TEST_F(HotkeyTest, TheEncoderBlockLiftsIntoAutomaticRecording) {
  // Written straight into the state before the copy below is taken, so the encoder preference is
  // the only thing the update changes.
  state().pc_settings.capture.recording = kDesktopBuffer;
  state().capture = orch::capture::slots::Blocked{st::Problem{st::Problem::NoHardwareEncoder{}}};
  auto pc = state().pc_settings;
  pc.capture.encoder = ps::EncoderPreference::cpu;
  ASSERT_TRUE(run(cmd::UpdatePcSettings{pc}).has_value());
  ASSERT_NE(current(), nullptr);
  EXPECT_TRUE(current()->automatic);
  finish_all();
}

TEST_F(HotkeyTest, SwitchingToFullSessionsKeepsAnAutomaticGameBuffer) {
  orch::GameStarted game;
  game.game = ovist_protocol::games::GameRef{ovist_protocol::GameId{"cs2"}, "Counter-Strike 2"};
  game.exe = "cs2";
  game.pid = 4242;
  // Set directly, as if the game had been detected, so that auto_start() records the game and not
  // the desktop.
  state().current_game = game;
  wait(cap::auto_start(state()));
  (void)settle_start();
  ASSERT_NE(current(), nullptr);
  ASSERT_TRUE(current()->automatic);
  ASSERT_FALSE(current()->full_session);
  const auto session = current()->session_id;
  auto pc = state().pc_settings;
  pc.capture.recording = ps::RecordingSettings{ps::RecordingMode::full_sessions, ps::BetweenGames{ps::BetweenGames::Nothing{}}};
  ASSERT_TRUE(run(cmd::UpdatePcSettings{pc}).has_value());
  ASSERT_NE(current(), nullptr);
  // The same session id together with the full session flag shows that the running capture was
  // converted in place. Stopping it and starting a new one would give a new id.
  EXPECT_EQ(current()->session_id, session);
  EXPECT_TRUE(current()->full_session);
  finish_all();
}

}  // namespace
}  // namespace ovist_recorder::testing
