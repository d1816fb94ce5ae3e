// Capture orchestration over a state record, a real library and the simulated backend (the
// backend twin where a start must fail): the refusals of the recording start, buffers and their
// eviction, pauses, the hand-over and the desktop pause, capture events and the capture end.
// The state's tasks report into its inbox, which the tests hand to the message handler.
#include <gtest/gtest.h>

#include <functional>

#include "events/pack/pack.h"
#include "orchestrator_state_support.h"
#include "volume_support.h"
#include "protocol/json.h"
#include "orchestrator_support.h"
#include "recorder/media/simulated/backend.h"
#include "orchestrator_seams.h"

namespace ovist_recorder::testing {
namespace {

namespace fs = std::filesystem;
namespace cap = ::ovist_recorder::orchestrator::capture;
using ovist_protocol::api::CommandError;
using Ev = st::DaemonEventKinds;

// The simulated backend whose capture starts wait while `held`, as the screen cast portal's
// dialog holds a start until the user answers.
class HeldStarts final : public media::MediaBackend {
 public:
  explicit HeldStarts(std::shared_ptr<media::MediaBackend> inner) : inner_(std::move(inner)) {}
  // Atomic, as the test switches it while a waiting start reads it. It begins as true, so a test
  // that needs a first start to go through has to clear it beforehand.
  std::atomic<bool> held = true;
  // Counted before the wait, so a start that is still held already shows here.
  std::atomic<int> starts = 0;

  // The calls other than start_capture go straight to the inner backend, so rebuild() can read the
  // encoders while starts are held.
  ovist_runtime::Task<media::RuntimeEncoders> runtime_info() override { return inner_->runtime_info(); }
  ovist_runtime::Task<std::vector<st::GpuInfo>> gpus() override { return inner_->gpus(); }
  ovist_runtime::Task<std::optional<st::MediaRuntime>> media_runtime() override { return inner_->media_runtime(); }
  ovist_runtime::Task<media::MediaResult<st::CaptureDevices>> capture_devices() override {
    return inner_->capture_devices();
  }
  ovist_runtime::Task<media::MediaResult<std::vector<st::MonitorInfo>>> monitors() override { return inner_->monitors(); }
  // The config is taken by value, so the coroutine keeps its own copy through the wait.
  ovist_runtime::Task<media::MediaResult<media::StartedCapture>> start_capture(media::CaptureConfig config) override {
    ++starts;
    while (held.load()) co_await ovist_runtime::time::sleep(std::chrono::milliseconds(1));
    // Once released, the inner start runs even if the orchestrator has given it up meanwhile. The
    // tests of abandoned starts depend on this: a real capture then arrives that has to be stopped
    // and cleaned away.
    co_return co_await inner_->start_capture(std::move(config));
  }
  ovist_runtime::Task<media::MediaResult<media::JobOutput>> run_job(media::JobRequest request,
                                                                   media::ProgressReporter progress) override {
    return inner_->run_job(std::move(request), std::move(progress));
  }
  ovist_runtime::Task<media::MediaResult<std::unique_ptr<media::MeterHandle>>> open_meter(
      std::vector<media::MeterTrack> tracks, media::levels::LevelsPublisher levels) override {
    return inner_->open_meter(std::move(tracks), std::move(levels));
  }
  ovist_runtime::Task<media::MediaResult<media::AudioTestOutput>> start_audio_test(media::AudioTestRequest request) override {
    return inner_->start_audio_test(std::move(request));
  }

 private:
  std::shared_ptr<media::MediaBackend> inner_;
};

class CaptureTest : public StateTest {
 protected:
  void SetUp() override {
    StateTest::SetUp();
    rebuild();
  }

  // A new state over the simulated backend with its encoders, and `free_` as the free space.
  void rebuild(std::shared_ptr<media::MediaBackend> backend = nullptr) {
    // Without an argument the simulated backend is used. Tests pass the twin to make a start fail,
    // or a HeldStarts to make it wait.
    if (!backend) backend = sim_;
    build([&](orch::OrchestratorDeps& deps) { deps.backend = backend; });
    state().executor = rt_.executor();
    // The state keeps its own note of the encoders, filled here from the backend. A test that
    // changes the backend's encoders has to do so before it calls rebuild().
    auto encoders = wait(state().backend->runtime_info());
    state().hardware_encoder = encoders.encoder;
    state().cpu_encoder = encoders.cpu_encoder;
    // Reads free_ at each probe, so a test can change the free space after the state is built, and
    // counts the probes to show whether a start got as far as asking.
    state().disk_space = std::make_shared<FakeDiskSpace>([this](const fs::path&) {
      ++probes_;
      return ovist_runtime::files::IoResult<volumes::DriveSpace>(volumes::DriveSpace{free_, free_ + (1ull << 30)});
    });
  }

  // The start and, once the backend's start has ended, its outcome.
  cap::CaptureResult start(pl::SessionKind kind) {
    // A refusal made before the backend is asked comes back at once. Otherwise the backend's own
    // outcome decides, and a missing outcome counts as success, so tests that need a running
    // capture also check current().
    auto r = wait(cap::start_recording(state(), kind));
    if (!r) return r;
    auto outcome = start_outcome();
    if (!outcome || *outcome) return {};
    return std::unexpected(outcome->error());
  }

  // Stops the running capture and handles its end.
  void stop_and_finish() {
    // Taking the capture clears the current slot and stops it, but its record stays in captures
    // until the end message has been handled. The pump handles messages until that has happened;
    // with nothing running there is nothing to wait for.
    const auto id = cap::take_capture(state(), state());
    if (!id) return;
    EXPECT_TRUE(pump([&] { return !state().captures.contains(*id); }));
  }

  // Null when no capture runs, and also while one is still starting. Ask again after messages were
  // handled, as the capture it points to may have ended, and copy the session id if it is needed
  // later.
  const orch::capture::CaptureRecord* current() { return cap::running(state()); }
  int count(const std::string& sql) { return std::stoi(one(sql)); }
  // Counts evicted segments too: their rows stay and only get a dropped_at.
  int segments_of(const SessionId& id) {
    return count("SELECT COUNT(*) FROM segments WHERE session_id = '" + id.to_string() + "'");
  }
  fs::path sessions_root() { return fs::path(state().settings.storage.library_dir) / "sessions"; }
  // A missing sessions folder counts as zero, so a test can ask before the first start has created
  // it.
  std::size_t folders() {
    std::error_code ec;
    if (!fs::exists(sessions_root(), ec)) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(sessions_root()), fs::directory_iterator()));
  }
  // Keeps the order of publication and passes over the other events.
  std::vector<pl::SegmentInfo> sealed_events(const std::vector<st::DaemonEvent>& events) {
    std::vector<pl::SegmentInfo> out;
    for (const auto& e : events)
      if (const auto* s = e.get<Ev::SegmentSealed>()) out.push_back(s->segment);
    return out;
  }
  // One entry for each status event, even if two in a row hold the same state, which lets a test
  // count how often a status was published.
  std::vector<st::RecorderState> states(const std::vector<st::DaemonEvent>& events) {
    std::vector<st::RecorderState> out;
    for (const auto& e : events)
      if (const auto* s = e.get<Ev::Status>()) out.push_back(s->status.state);
    return out;
  }
  // Sets the replay buffer mode with a desktop buffer between games, so an automatic start has
  // something to record without a game.
  void between_games(ps::Smoothness quality) {
    state().settings.capture.recording =
        ps::RecordingSettings{ps::RecordingMode::replay_buffer, ps::BetweenGames{ps::DesktopReplayBuffer{quality}}};
  }
  // Only puts the game into the state. Nothing starts until the test calls auto_start or
  // hand_over_buffer, as the order of the two is part of what is tested.
  void run_game(const std::string& id, std::uint32_t pid = 4242) {
    orch::GameStarted game;
    game.game = ovist_protocol::games::GameRef{ovist_protocol::GameId{id}, "Test game"};
    game.exe = "game.exe";
    game.pid = pid;
    state().current_game = std::move(game);
  }

  // Media runs at 20 times real time, so 10 s of media pass in about half a second.
  std::shared_ptr<media::simulated::SimulatedBackend> sim_ =
      std::make_shared<media::simulated::SimulatedBackend>(20.0, &rt_.blocking());
  // Begins at 2^40 bytes, so the disk check passes unless a test lowers it.
  std::uint64_t free_ = 1ull << 40;
  int probes_ = 0;
};

TEST_F(CaptureTest, TheStartRefusesBeforeItTouchesTheDisk) {
  const std::uint64_t floor = state().config.min_free_bytes;
  struct Case {
    std::string name;
    std::function<void()> arrange;
    CommandError error;
    std::optional<st::Problem> blocked;
    bool probed;
  };
  // The probed column pins the order of the checks: a storage box is refused before the disk is
  // asked, the other cases after it. A case with a problem leaves the recorder blocked; one
  // without leaves the slot as it was.
  const std::vector<Case> cases{
      {"storage box", [&] { state().receiving = st::BufferState::open; },
       CommandError::conflict("this PC is a storage box; it doesn't record"), std::nullopt, false},
      {"one byte below the floor", [&] { free_ = floor - 1; },
       CommandError::unavailable("not enough free disk space to record"),
       st::Problem{st::Problem::DiskFull{ovist_protocol::Bytes{floor - 1}, ovist_protocol::Bytes{floor}}}, true},
      {"no CPU encoder for the CPU preference",
       [&] {
         // The hardware encoder is still there, so the case shows that the CPU preference doesn't
         // fall back on it.
         state().settings.capture.encoder = ps::EncoderPreference::cpu;
         state().cpu_encoder.reset();
       },
       CommandError::unavailable("no usable video encoder"), st::Problem{st::Problem::NoHardwareEncoder{}}, true},
      {"game window without a game",
       [&] { state().settings.capture.video_source = ps::VideoSourceSetting{ps::VideoSourceSetting::GameWindow{}}; },
       CommandError::conflict("Game window only is on, and no game is running"), std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new state for each case, so that a block or a setting from the one before doesn't decide
    // this one. The arrange step comes last because it may change what was just reset.
    rebuild();
    free_ = 1ull << 40;
    probes_ = 0;
    c.arrange();
    // Remembers which kind of slot was held, to compare where a refusal must not block.
    const auto before = state().capture.index();
    auto r = start(pl::SessionKind::full);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(probes_ > 0, c.probed);
    if (c.blocked) {
      const auto* blocked = std::get_if<orch::capture::slots::Blocked>(&state().capture);
      ASSERT_NE(blocked, nullptr);
      EXPECT_EQ(blocked->problem, *c.blocked);
    } else {
      EXPECT_EQ(state().capture.index(), before);
    }
    // The refusals come before the session's folder is created, so there is nothing to clean up.
    EXPECT_EQ(folders(), 0u);
  }

  // Free space equal to the floor is enough.
  rebuild();
  // With the case above this fixes the boundary: floor - 1 is refused and floor itself is
  // accepted.
  free_ = floor;
  ASSERT_TRUE(start(pl::SessionKind::full));
  EXPECT_NE(current(), nullptr);
  EXPECT_EQ(folders(), 1u);
  stop_and_finish();
}

TEST_F(CaptureTest, AFailedBackendStartBlocksAndLeavesNoFolder) {
  // The twin is given an encoder so that the start passes the encoder check and fails in the
  // backend itself.
  backend_->encoders.encoder = sim_->encoder();
  rebuild(backend_);
  auto r = start(pl::SessionKind::full);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), CommandError::unavailable("capture is not available"));
  const auto* blocked = std::get_if<orch::capture::slots::Blocked>(&state().capture);
  ASSERT_NE(blocked, nullptr);
  // The backend's text reaches both the caller's error and the problem shown in the status.
  EXPECT_EQ(blocked->problem, media::capture_lost("capture is not available"));
  // A start creates its folder before it asks the backend, so a failed one has to take it away
  // again.
  EXPECT_EQ(folders(), 0u);
  EXPECT_EQ(one("SELECT COUNT(*) FROM sessions"), "0");
}

TEST_F(CaptureTest, AGameWhosePackWatchesTheScreenAsksForFramesAtItsVisionRate) {
  backend_->encoders.encoder = sim_->encoder();
  rebuild(backend_);
  auto pack = std::make_shared<ovist_events::pack::Pack>();
  run_game("watched");
  state().current_game->pack = pack;
  (void)start(pl::SessionKind::full);
  // The start fails in the twin, as in the test before, but the twin has noted what it was asked
  // for, and that is what counts here.
  ASSERT_EQ(backend_->capture_starts, 1);
  EXPECT_FALSE(backend_->frame_request) << "a pack without vision asks for no frames";

  ovist_events::pack::VisionSettings vision;
  vision.fps = 2.5f;
  vision.reference = {1920, 1080};
  pack->vision = vision;
  // The failed start left the recorder blocked, so the slot is put back to idle before the second
  // try.
  state().capture = orch::capture::slots::Idle{};
  (void)start(pl::SessionKind::full);
  ASSERT_EQ(backend_->capture_starts, 2);
  ASSERT_TRUE(backend_->frame_request);
  // A rate of 2.5 is asked for as 3 whole frames a second, and the height limit comes from the
  // reference's 1080 lines.
  EXPECT_EQ(backend_->frame_request->fps, 3u);
  EXPECT_EQ(backend_->frame_request->max_height, 1080u);
}

TEST_F(CaptureTest, ASessionRowThatCannotBeStoredStopsTheCaptureAndLeavesNoFolder) {
  RawDb raw(db_path());
  // The trigger fails the insert while the rest of the database works, so the backend's start
  // succeeds and its capture has to be undone afterwards.
  ASSERT_EQ(raw.exec("CREATE TRIGGER refuse BEFORE INSERT ON sessions BEGIN SELECT RAISE(ABORT, 'refused'); END"), "");
  auto r = start(pl::SessionKind::full);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ovist_protocol::api::CommandErrorKind::internal);
  // Idle and not blocked: a failing library is an internal error for the caller, while a failing
  // backend is a problem that blocks the recorder.
  EXPECT_TRUE(std::holds_alternative<orch::capture::slots::Idle>(state().capture));
  EXPECT_EQ(folders(), 0u);
  // Nothing keeps the session's index: a new start of the same folder tree works.
  ASSERT_EQ(raw.exec("DROP TRIGGER refuse"), "");
  ASSERT_TRUE(start(pl::SessionKind::full));
  EXPECT_EQ(folders(), 1u);
  stop_and_finish();
}

// While a start waits (the portal's dialog open), nothing runs and the status waits for a game;
// a pause then gives the start up: whoever waits is answered, and once the backend's start
// ends its capture is stopped and its folder removed, with no session row left.
TEST_F(CaptureTest, AStartGivenUpWhileItWaitsLeavesNothing) {
  auto held = std::make_shared<HeldStarts>(sim_);
  rebuild(held);
  CapturedLog log;
  // Succeeds although nothing records yet: the call begins the start and doesn't wait for the
  // backend.
  ASSERT_TRUE(wait(cap::keep_buffer_as_session(state())));
  ASSERT_NE(cap::starting(state()), nullptr);
  EXPECT_EQ(current(), nullptr);
  EXPECT_TRUE(orch::build_status(state()).state.is<st::RecorderState::WaitingForGame>());
  auto [tx, rx] = ovist_runtime::oneshot::channel<orch::DispatchReply>();
  // Added by hand, in the place of a request that waits for this start to end.
  cap::starting(state())->waiters.push_back(std::move(tx));
  // The folder is already there while the backend waits, which is why giving the start up has to
  // remove it later.
  EXPECT_EQ(folders(), 1u);

  ASSERT_TRUE(cap::pause_buffer(state()));
  // Read without handling any message first: the pause itself has to answer those who wait, as the
  // backend's start may take as long as the user leaves the dialog open.
  auto answer = rx.try_recv();
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, orch::DispatchReply(std::unexpected(CommandError::unavailable("recording was stopped before its capture started"))));
  EXPECT_TRUE(std::holds_alternative<orch::capture::slots::Paused>(state().capture));

  // Only now can the inner start end. Its message is handled by the pump, which stops the late
  // capture and removes the folder.
  held->held = false;
  ASSERT_TRUE(pump([&] { return folders() == 0; }));
  EXPECT_EQ(log.with("a capture start given up has ended").size(), 1u);
  EXPECT_EQ(one("SELECT COUNT(*) FROM sessions"), "0");
  // The late end of the abandoned start must not disturb the pause that came in between.
  EXPECT_TRUE(std::holds_alternative<orch::capture::slots::Paused>(state().capture));
}

// stopSession while the session's capture still starts: the start is given up, whoever waits on
// it is answered, and once the backend's start ends nothing records and no session is left.
TEST_F(CaptureTest, StoppingASessionThatStillStartsGivesItsStartUp) {
  auto held = std::make_shared<HeldStarts>(sim_);
  rebuild(held);
  ASSERT_TRUE(wait(cap::keep_buffer_as_session(state())));
  ASSERT_NE(cap::starting(state()), nullptr);
  auto [tx, rx] = ovist_runtime::oneshot::channel<orch::DispatchReply>();
  cap::starting(state())->waiters.push_back(std::move(tx));

  // Counts as a successful stop although no capture runs yet; a start in progress is enough.
  ASSERT_TRUE(wait(cap::stop_session(state())));
  EXPECT_EQ(cap::starting(state()), nullptr);
  auto answer = rx.try_recv();
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, orch::DispatchReply(std::unexpected(CommandError::unavailable("recording was stopped before its capture started"))));

  held->held = false;
  ASSERT_TRUE(pump([&] { return folders() == 0; }));
  EXPECT_EQ(current(), nullptr);
  EXPECT_EQ(one("SELECT COUNT(*) FROM sessions"), "0");
  // With the start given up there is no session left, so a second stop is refused.
  const auto again = wait(cap::stop_session(state()));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), CommandError::conflict("no session is recording"));
}

// startSession while automatic recording's buffer is still starting: the buffer becomes the
// session once it runs, and the request is answered then.
TEST_F(CaptureTest, StartSessionJoinsABufferStillStarting) {
  auto held = std::make_shared<HeldStarts>(sim_);
  rebuild(held);
  run_game("zenthra");
  wait(cap::auto_start(state()));
  ASSERT_NE(cap::starting(state()), nullptr);
  auto [tx, rx] = ovist_runtime::oneshot::channel<orch::DispatchReply>();
  wait(orch::answers::answer_request(state(), api::Command(cmd::StartSession{}), std::move(tx)));
  // Empty means that the sender is still held and has not answered. A dropped sender would give a
  // different error.
  EXPECT_EQ(rx.try_recv().error(), ovist_runtime::oneshot::TryRecvError::empty);
  held->held = false;
  const auto reply = answer_of(rx);
  ASSERT_TRUE(reply.has_value()) << reply.error().text;
  ASSERT_NE(current(), nullptr);
  // The buffer was turned into a full session but keeps its mark as automatic, because automatic
  // recording began it.
  EXPECT_TRUE(current()->full_session);
  EXPECT_TRUE(current()->automatic);
  // One backend start served both, so joining didn't open a second capture.
  EXPECT_EQ(held->starts.load(), 1);
  EXPECT_EQ(one("SELECT kind FROM sessions WHERE id = '" + current()->session_id.to_string() + "'"), "full");
  stop_and_finish();
}

// The user goes away while the desktop buffer starts: once it runs it is paused, as it would
// have been had it been running already.
TEST_F(CaptureTest, ADesktopBufferThatStartsWhileTheUserIsAwayPauses) {
  auto held = std::make_shared<HeldStarts>(sim_);
  rebuild(held);
  between_games(ps::Smoothness::light);
  wait(cap::auto_start(state()));
  ASSERT_NE(cap::starting(state()), nullptr);
  state().presence = presence::Presence{presence::Away{}};
  // The change is handled while nothing runs yet, so there is no buffer to pause at this point;
  // the pause can only come when the start ends.
  wait(cap::on_presence_change(state()));
  held->held = false;
  ASSERT_TRUE(settle_start());
  const auto* paused = std::get_if<orch::capture::slots::Paused>(&state().capture);
  ASSERT_NE(paused, nullptr);
  EXPECT_TRUE(paused->reason.is<st::PauseReason::Away>());
  // The capture did start for a moment, so its end has to arrive before its record goes.
  ASSERT_TRUE(pump([&] { return state().captures.empty(); }));
}

// A buffer handed over while its successor waits to start goes on recording, and the status
// shows it, until the successor runs; then it stops and ends.
TEST_F(CaptureTest, AHandedOverBufferRecordsUntilItsSuccessorRuns) {
  auto held = std::make_shared<HeldStarts>(sim_);
  rebuild(held);
  between_games(ps::Smoothness::light);
  // The first buffer may start at once; the hold is put back below for its successor alone.
  held->held = false;
  wait(cap::auto_start(state()));
  ASSERT_TRUE(settle_start());
  ASSERT_NE(current(), nullptr);
  const auto old = current()->session_id;
  // Waits for a stored segment, so that the old buffer is surely recording before the hand-over
  // begins.
  ASSERT_TRUE(pump([&] { return segments_of(old) >= 1; }));

  held->held = true;
  run_game("zenthra");
  wait(cap::hand_over_buffer(state()));
  ASSERT_NE(cap::starting(state()), nullptr);
  const auto status = orch::build_status(state());
  const auto* shown = status.state.get<st::RecorderState::Buffering>();
  // The old buffer has to be shown here: a status that waits for a game would hide a capture that
  // is still writing.
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->session_id, old);
  // Counted after the hand-over began, so a higher count can only come from segments stored while
  // the successor waits.
  const int sealed = segments_of(old);
  ASSERT_TRUE(pump([&] { return segments_of(old) > sealed; })) << "the old buffer went on recording";

  held->held = false;
  ASSERT_TRUE(settle_start());
  ASSERT_NE(current(), nullptr);
  EXPECT_NE(current()->session_id, old);
  EXPECT_TRUE(current()->game);
  ASSERT_TRUE(pump([&] { return !state().captures.contains(old); }));
  // The helper gives a null column as "<null>", so this says that the old session got an end time.
  EXPECT_NE(one("SELECT ended_at FROM sessions WHERE id = '" + old.to_string() + "'"), "<null>");
  stop_and_finish();
}

// The next game start lifts a capture loss unless the user refused the screen cast: said no,
// let the dialog go unanswered, or stopped sharing from the desktop.
TEST_F(CaptureTest, AGameStartLiftsALossButNotARefusal) {
  const struct {
    const char* detail;
    bool lifted;
  } cases[] = {
      {"the screen cast stopped: no picture came from the desktop for 4s", true},
      {"capture stopped unexpectedly", true},
      {"capture failed to start: the screen cast portal refused Start", true},
      {"capture failed to start: building the capture pipeline: the screen cast failed: the desktop's stream did not start", true},
      {"capture failed to start: the screen cast portal refused SelectSources: cancelled by the user", false},
      {"capture failed to start: the screen cast portal did not answer Start within 1min", false},
      {"the screen cast ended: the desktop stopped sharing the screen", false},
  };
  // capture_lost is given nothing but the text, so the wording is what tells a refusal from a
  // loss. Changing one of these messages where it is made can change whether the next game start
  // lifts the block.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.detail);
    state().capture = orch::capture::slots::Blocked{media::capture_lost(c.detail)};
    cap::lift_capture_loss(state());
    EXPECT_EQ(std::holds_alternative<orch::capture::slots::Idle>(state().capture), c.lifted);
  }
  // A full disk is a different kind of problem, and a game start doesn't lift it.
  const st::Problem full{st::Problem::DiskFull{Bytes{1}, Bytes{2}}};
  state().capture = orch::capture::slots::Blocked{full};
  cap::lift_capture_loss(state());
  EXPECT_TRUE(std::holds_alternative<orch::capture::slots::Blocked>(state().capture));
}

TEST_F(CaptureTest, ABufferEvictsItsOldSegmentsFromDiskJournalAndLibrary) {
  // Segments last 2'000'000, so this buffer has room for two. Segment 0 has to go once enough
  // newer ones were sealed, and segment 1 after it.
  state().settings.capture.buffer = MediaTime{4'000'000};
  CapturedLog log;
  ASSERT_TRUE(wait(cap::resume_buffer(state())));
  ASSERT_TRUE(settle_start());
  EXPECT_FALSE(log.with("capture started").empty());
  EXPECT_FALSE(log.matching({"capture started", "kind=Buffer"}).empty());
  const auto id = current()->session_id;
  const fs::path dir = sessions_root() / id.to_string();
  // Waits for two dropped rows, which are segments 0 and 1 as the oldest go first; their files are
  // checked below.
  ASSERT_TRUE(pump([&] { return count("SELECT COUNT(*) FROM segments WHERE dropped_at IS NOT NULL") >= 2; }));
  stop_and_finish();

  EXPECT_FALSE(fs::exists(dir / "00000000.mp4"));
  EXPECT_FALSE(fs::exists(dir / "00000001.mp4"));
  const std::string journal = slurp(dir / "index.jsonl");
  EXPECT_NE(journal.find("evicted"), std::string::npos) << journal;
  // An evicted segment keeps its row, marked with the time it was dropped, while its file is
  // deleted.
  EXPECT_NE(one("SELECT dropped_at FROM segments WHERE seq = 0"), "<null>");
  EXPECT_EQ(one("SELECT dropped_at FROM segments WHERE seq = (SELECT MAX(seq) FROM segments)"), "<null>");
  EXPECT_EQ(one("SELECT kind FROM sessions"), "buffer");
}

TEST_F(CaptureTest, ASegmentRowThatCannotBeStoredStillDropsTheEvictedRows) {
  CapturedLog log;
  state().settings.capture.buffer = MediaTime{4'000'000};
  RawDb raw(db_path());
  // Rows 0 and 1 can be stored and later ones cannot. The segments that push out 0 and 1 are
  // therefore ones whose own insert fails.
  ASSERT_EQ(raw.exec("CREATE TRIGGER refuse BEFORE INSERT ON segments WHEN NEW.seq >= 2 "
                     "BEGIN SELECT RAISE(ABORT, 'refused'); END"),
            "");
  ASSERT_TRUE(wait(cap::resume_buffer(state())));
  ASSERT_TRUE(settle_start());
  // Row 1 is marked although the segment that pushed it out has no row. If a failed insert ended
  // the handling early, the library would go on listing files that are gone from the disk.
  ASSERT_TRUE(pump([&] { return one("SELECT dropped_at FROM segments WHERE seq = 1") != "<null>"; }));
  EXPECT_FALSE(log.matching({"ERROR", "cannot record sealed segment"}).empty());
  // The refused segments were still announced.
  const auto sealed = sealed_events(published());
  EXPECT_TRUE(std::any_of(sealed.begin(), sealed.end(), [](const auto& s) { return s.seq.value >= 2; }));
  stop_and_finish();
}

TEST_F(CaptureTest, PausesAndResumes) {
  // resumeBuffer starts a buffer even with nothing between games.
  ASSERT_TRUE(wait(cap::resume_buffer(state())));
  ASSERT_TRUE(settle_start());
  ASSERT_NE(current(), nullptr);
  (void)published();
  // The pause is published once, with the user as its reason; a second pause changes nothing and
  // publishes nothing.
  ASSERT_TRUE(cap::pause_buffer(state()));
  const auto paused = states(published());
  ASSERT_EQ(paused.size(), 1u);
  EXPECT_EQ(paused[0], st::RecorderState{st::RecorderState::Paused{st::PauseReason{st::PauseReason::User{}}}});
  ASSERT_TRUE(cap::pause_buffer(state()));
  EXPECT_TRUE(states(published()).empty());

  // A pause by the user takes the place of one for being away. The difference matters later, as a
  // presence change lifts a pause for being away.
  state().capture = orch::capture::slots::Paused{st::PauseReason{st::PauseReason::Away{}}};
  ASSERT_TRUE(cap::pause_buffer(state()));
  const auto* now = std::get_if<orch::capture::slots::Paused>(&state().capture);
  ASSERT_NE(now, nullptr);
  EXPECT_TRUE(now->reason.is<st::PauseReason::User>());

  // Only the slot says that the disk is full here, while free_ still reads plenty, so the refusals
  // below come from the block and not from a new probe.
  state().capture = orch::capture::slots::Blocked{st::Problem{st::Problem::DiskFull{}}};
  EXPECT_EQ(wait(cap::resume_buffer(state())).error(),
            CommandError::unavailable("not enough free disk space to record"));
  EXPECT_EQ(cap::pause_buffer(state()).error(), CommandError::conflict("the recorder is blocked"));
  // A full disk blocks a session too, whatever the free space now reads.
  EXPECT_EQ(wait(cap::keep_buffer_as_session(state())).error(),
            CommandError::unavailable("not enough free disk space to record"));
  EXPECT_TRUE(std::holds_alternative<orch::capture::slots::Blocked>(state().capture));
  ASSERT_TRUE(pump([&] { return state().captures.empty(); }));
}

TEST_F(CaptureTest, AutomaticRecordingFollowsTheGameAndThePresence) {
  CapturedLog log;
  // A disabled game is not recorded; with nothing between games nothing starts either.
  run_game("zenthra");
  // The entry switches this one game off by its id.
  state().settings.games = {ps::GameSettings{ovist_protocol::GameId{"zenthra"}, false, {}}};
  wait(cap::auto_start(state()));
  (void)settle_start();
  EXPECT_TRUE(std::holds_alternative<orch::capture::slots::Idle>(state().capture));

  // An enabled one is, as an automatic buffer of that game.
  state().settings.games.clear();
  // With the list empty the game has no entry, and a game without an entry is recorded.
  wait(cap::auto_start(state()));
  (void)settle_start();
  ASSERT_NE(current(), nullptr);
  EXPECT_TRUE(current()->automatic);
  EXPECT_TRUE(current()->game);
  // Copied, as current() will point to the successor after the hand-over.
  const auto game_session = current()->session_id;

  // The game goes: the hand-over starts the buffer between games before it stops the old one.
  state().current_game.reset();
  between_games(ps::Smoothness::light);
  wait(cap::hand_over_buffer(state()));
  (void)settle_start();
  ASSERT_NE(current(), nullptr);
  EXPECT_NE(current()->session_id, game_session);
  EXPECT_FALSE(current()->game);
  // The old capture was told to stop, but its end message is not handled yet, so its record is
  // still there beside the new one.
  EXPECT_TRUE(state().captures.contains(game_session));
  EXPECT_EQ(log.matching({"buffer handed over", game_session.to_string()}).size(), 1u);

  // Away, then a never-capture program whose name differs only in case, pause the desktop buffer.
  state().presence = presence::Presence{presence::Away{}};
  wait(cap::pause_desktop_buffer(state()));
  (void)settle_start();
  auto* paused = std::get_if<orch::capture::slots::Paused>(&state().capture);
  ASSERT_NE(paused, nullptr);
  EXPECT_TRUE(paused->reason.is<st::PauseReason::Away>());
  EXPECT_EQ(log.with("desktop buffer paused").size(), 1u);

  // The slot is already paused for being away, so this also shows that a pause can change its
  // reason.
  state().presence = presence::Presence{presence::Active{std::string("Secret.EXE")}};
  state().account_settings.privacy.never_capture = {"secret.exe"};
  wait(cap::pause_desktop_buffer(state()));
  (void)settle_start();
  paused = std::get_if<orch::capture::slots::Paused>(&state().capture);
  ASSERT_NE(paused, nullptr);
  // The reason carries the spelling from the settings list and not the one that the running
  // program reported.
  EXPECT_EQ(paused->reason, st::PauseReason{st::PauseReason::NeverCapture{"secret.exe"}});

  // A presence change lifts away, never-capture and captureLost, not diskFull.
  state().presence = presence::Presence{presence::Active{std::string("notes")}};
  const std::vector<std::pair<std::function<orch::capture::CaptureSlot()>, bool>> lifted{
      {[] { return orch::capture::slots::Paused{st::PauseReason{st::PauseReason::Away{}}}; }, true},
      {[] { return orch::capture::slots::Paused{st::PauseReason{st::PauseReason::NeverCapture{"x"}}}; }, true},
      {[] { return orch::capture::slots::Blocked{media::capture_lost("gone")}; }, true},
      {[] { return orch::capture::slots::Blocked{st::Problem{st::Problem::DiskFull{}}}; }, false},
  };
  // A lifted slot lets automatic recording start the desktop buffer again, so a running capture is
  // the sign that it was lifted. Each round then takes that capture away, so the next one begins
  // without it.
  for (const auto& [slot, lifts] : lifted) {
    state().capture = slot();
    wait(cap::on_presence_change(state()));
    (void)settle_start();
    EXPECT_EQ(current() != nullptr, lifts);
    (void)cap::take_capture(state(), state());
  }
  // The captures taken away in the loop still have to report their end.
  ASSERT_TRUE(pump([&] { return state().captures.empty(); }));
}

TEST_F(CaptureTest, AFailedAutomaticStartIsOnlyLogged) {
  CapturedLog log;
  between_games(ps::Smoothness::smooth);
  // No free space at all is below the floor, so the start is refused and the recorder blocks.
  free_ = 0;
  wait(cap::auto_start(state()));
  (void)settle_start();
  EXPECT_TRUE(std::holds_alternative<orch::capture::slots::Blocked>(state().capture));
  EXPECT_EQ(log.matching({"WARN", "automatic recording failed to start", "kind=Buffer"}).size(), 1u);
}

TEST_F(CaptureTest, StopSessionLetsAutomaticRecordingBufferTheGame) {
  // In this mode an automatic start for a game records a full session at once, which the stop
  // below needs.
  state().settings.capture.recording =
      ps::RecordingSettings{ps::RecordingMode::full_sessions, ps::BetweenGames{ps::BetweenGames::Nothing{}}};
  run_game("zenthra");
  wait(cap::auto_start(state()));
  (void)settle_start();
  ASSERT_NE(current(), nullptr);
  ASSERT_TRUE(current()->full_session);
  // Automatic recording doesn't open another full session after the stop, which would undo the
  // user's choice, but keeps a buffer of the game that still runs.
  ASSERT_TRUE(wait(cap::stop_session(state())));
  ASSERT_TRUE(settle_start());
  ASSERT_NE(current(), nullptr);
  EXPECT_FALSE(current()->full_session);
  // That buffer is not a session, so a second stop is refused and leaves it running.
  EXPECT_EQ(wait(cap::stop_session(state())).error(), CommandError::conflict("no session is recording"));
  stop_and_finish();
  ASSERT_TRUE(pump([&] { return state().captures.empty(); }));
}

TEST_F(CaptureTest, CaptureEventsMoveTheCaptureAndTheStatus) {
  CapturedLog log;
  const auto id = add_session();
  run_capture(id, true);
  const st::Problem dropped{st::Problem::AudioSamplesDropped{"mic"}};
  // The same problem reported twice appears once in the status.
  for (int i = 0; i < 2; ++i)
    wait(cap::on_capture_event(state(), orch::messages::CaptureEvent{id, media::CaptureEvent{media::CaptureEvent::Problem{dropped}}}));
  EXPECT_EQ(orch::build_status(state()).problems, std::vector<st::Problem>{dropped});

  // A sealed segment without a local file is logged and goes no further.
  (void)published();
  const pl::SegmentInfo segment{id, SegmentSeq{0}, MediaTime{0}, MediaTime{2'000'000}, Bytes{10}};
  wait(cap::on_capture_event(state(), orch::messages::CaptureEvent{
                                          id, media::CaptureEvent{media::CaptureEvent::SegmentSealed{segment, {}, {}}}}));
  EXPECT_EQ(log.matching({"ERROR", "sealed segment has no local file"}).size(), 1u);
  EXPECT_TRUE(sealed_events(published()).empty());
  EXPECT_EQ(one("SELECT COUNT(*) FROM segments"), "0");

  // A failure blocks with its problem.
  const auto lost = media::capture_lost("the encoder died");
  // The failure moves the slot to blocked at once, but the record stays until the capture's end is
  // handled, so the session can still be closed properly.
  wait(cap::on_capture_event(state(), orch::messages::CaptureEvent{id, media::CaptureEvent{media::CaptureEvent::Failed{lost}}}));
  EXPECT_EQ(log.matching({"WARN", "capture failed"}).size(), 1u);
  const auto* blocked = std::get_if<orch::capture::slots::Blocked>(&state().capture);
  ASSERT_NE(blocked, nullptr);
  EXPECT_EQ(blocked->problem, lost);
  EXPECT_TRUE(state().captures.contains(id));
}

TEST_F(CaptureTest, ALostGameWindowPutsTheGameInTheBackground) {
  run_game("zenthra");
  wait(cap::auto_start(state()));
  (void)settle_start();
  ASSERT_NE(current(), nullptr);
  const auto id = current()->session_id;
  // Sent by hand, as the simulated capture has no window to lose.
  wait(cap::on_capture_event(state(), orch::messages::CaptureEvent{
                                          id, media::CaptureEvent{media::CaptureEvent::SourceLost{media::CaptureSurface::window}}}));
  // The game is still known but no longer counts for recording, so its buffer is stopped.
  EXPECT_TRUE(state().game_in_background);
  // Nothing between games: automatic recording leaves the recorder idle.
  EXPECT_TRUE(std::holds_alternative<orch::capture::slots::Idle>(state().capture));
  EXPECT_TRUE(state().captures.contains(id));
  ASSERT_TRUE(pump([&] { return state().captures.empty(); }));
}

TEST_F(CaptureTest, AnUnexpectedEndBlocksAndStillEndsTheSessionWithItsStatistics) {
  CapturedLog log;
  ASSERT_TRUE(start(pl::SessionKind::full));
  const auto id = current()->session_id;
  // Lets some media pass first, so that the statistics checked below have something to measure.
  ASSERT_TRUE(pump([&] { return current() && current()->timing.seconds > 0.3; }));
  // The capture ends by itself while it is still the current one.
  cap::running(state())->control->stop();
  ASSERT_TRUE(pump([&] { return !state().captures.contains(id) && !current(); }));

  EXPECT_EQ(log.matching({"WARN", "capture ended unexpectedly", id.to_string()}).size(), 1u);
  const auto* blocked = std::get_if<orch::capture::slots::Blocked>(&state().capture);
  ASSERT_NE(blocked, nullptr);
  EXPECT_EQ(blocked->problem, media::capture_lost("capture stopped unexpectedly"));
  EXPECT_NE(one("SELECT ended_at FROM sessions WHERE id = '" + id.to_string() + "'"), "<null>");
  // The statistics are stored as JSON under one key of the meta table, so the value read back
  // describes the session that ended last.
  const auto stats = ovist_protocol::json::from_json<st::SessionStats>(one("SELECT value FROM meta WHERE key = 'last_session_stats'"));
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->session_id, id);
  EXPECT_EQ(stats->kind, pl::SessionKind::full);
  EXPECT_EQ(stats->fps, 60.0F);
  EXPECT_EQ(stats->bitrate_kbps, 131u);
  EXPECT_EQ(log.matching({"session ended", id.to_string()}).size(), 1u);
}

TEST_F(CaptureTest, AnEndOfAnUnknownSessionStillEndsItAndKeepsTheOldStatistics) {
  CapturedLog log;
  const auto id = add_session();
  // Puts a recognisable value in place, to show that an end without a capture record has no
  // statistics to write over it.
  ok(lib().set_meta("last_session_stats", std::string("{\"old\":true}")));
  wait(cap::on_capture_ended(state(), orch::messages::CaptureEnded{id, std::nullopt}));
  EXPECT_NE(one("SELECT ended_at FROM sessions WHERE id = '" + id.to_string() + "'"), "<null>");
  EXPECT_EQ(one("SELECT value FROM meta WHERE key = 'last_session_stats'"), "{\"old\":true}");
  EXPECT_EQ(log.matching({"session ended", id.to_string()}).size(), 1u);
  // This session was not the current capture, so its end is no surprise and must not block the
  // recorder.
  EXPECT_TRUE(log.with("capture ended unexpectedly").empty());
}

TEST_F(CaptureTest, AFullSessionGetsOnePosterAndABufferNone) {
  // Counts the poster jobs that the backend was given, under the backend's own lock because jobs
  // may be added to the log from another thread.
  auto posters = [&] {
    std::lock_guard lk(sim_->state()->m);
    return std::count_if(sim_->state()->job_log.begin(), sim_->state()->job_log.end(),
                         [](const std::string& j) { return j.find("pickPoster") != std::string::npos; });
  };
  // Past 10 s of media: queued while recording, and not again at the end.
  ASSERT_TRUE(start(pl::SessionKind::full));
  const auto long_one = current()->session_id;
  ASSERT_TRUE(pump([&] { return state().poster_requested.contains(long_one); }, std::chrono::seconds(30)));
  stop_and_finish();
  // Waits until no job runs and none is queued. Counting earlier could miss a second poster that
  // was still waiting its turn.
  ASSERT_TRUE(pump([&] { return !state().derivatives.running && state().derivatives.sessions.empty(); }));
  EXPECT_EQ(posters(), 1);

  // A short session gets its poster at the end; a slower capture keeps it short.
  auto slow = std::make_shared<media::simulated::SimulatedBackend>(2.0, &rt_.blocking());
  rebuild(slow);
  ASSERT_TRUE(start(pl::SessionKind::full));
  const auto short_one = current()->session_id;
  // Two segments are about 4 s of media, enough for a picture and still short of the 10 s mark.
  ASSERT_TRUE(pump([&] { return segments_of(short_one) >= 2; }));
  EXPECT_FALSE(state().poster_requested.contains(short_one));
  stop_and_finish();
  EXPECT_TRUE(state().poster_requested.contains(short_one));
  ASSERT_TRUE(pump([&] { return !state().derivatives.running && state().derivatives.sessions.empty(); }));
  {
    // The scope gives the lock back before the next capture starts on the same backend.
    std::lock_guard lk(slow->state()->m);
    EXPECT_EQ(std::count_if(slow->state()->job_log.begin(), slow->state()->job_log.end(),
                            [](const std::string& j) { return j.find("pickPoster") != std::string::npos; }),
              1);
  }

  // A buffer never gets one.
  ASSERT_TRUE(wait(cap::resume_buffer(state())));
  ASSERT_TRUE(settle_start());
  const auto buffer = current()->session_id;
  ASSERT_TRUE(pump([&] { return segments_of(buffer) >= 2; }));
  stop_and_finish();
  EXPECT_FALSE(state().poster_requested.contains(buffer));
}

TEST(CollectItems, EnabledTracksInOrderWithTheirSourcesResolved) {
  using cs = cap::TrackSources;
  // The id serves as the name too, so a test names a track once.
  auto track = [](std::string id, bool enabled, ps::AudioTrackSource source) {
    ps::AudioTrackSettings t;
    t.id = ovist_protocol::AudioTrackId{std::move(id)};
    t.name = t.id.value;
    t.enabled = enabled;
    t.source = std::move(source);
    return t;
  };
  const ps::AudioTrackSource game{ovist_protocol::json::Unit<"game">{}};
  const std::vector<ps::AudioTrackSettings> tracks{
      track("game", true, game),
      track("voice", true, ps::AppSource{{"Discord.exe", "teamspeak"}}),
      track("off", false, ps::AppSource{{"muted.exe"}}),
      track("mic", true, ps::MicrophoneSource{std::string("usb-mic")}),
      track("rest", true,
            ps::DesktopSource{{ps::AppMatch{ps::ExecutableMatch{"spotify"}}, ps::AppMatch{ps::ExecutableMatch{"DISCORD.EXE"}},
                               ps::AppMatch{ps::ExecutableMatch{"Spotify"}}}}),
  };
  struct Case {
    bool game_window;
    cs::Apps game;
    std::vector<std::uint32_t> rest_pids;
  };
  // With the game's window captured, process 77 belongs to the game track and is therefore kept
  // out of the rest. Otherwise the game track has no process and 77 is not excluded; 9 is left out
  // in both cases.
  for (const auto& c : {Case{true, cs::Apps{{77}, {}}, {77, 9}}, Case{false, cs::Apps{}, {9}}}) {
    const auto items = cap::collect_items(tracks, c.game_window, 77, 9);
    // Five tracks less the disabled one, so the last item is "rest".
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].source, cap::TrackSource{c.game});
    EXPECT_EQ(items[1].source, (cap::TrackSource{cs::Apps{{}, {"Discord.exe", "teamspeak"}}}));
    EXPECT_EQ(items[2].source, (cap::TrackSource{cs::Microphone{std::string("usb-mic")}}));
    // The exclusions start with the track's own list, where "Spotify" repeats "spotify" but for
    // case. The voice track then adds "teamspeak", as its "Discord.exe" is already there as
    // "DISCORD.EXE". The disabled track's "muted.exe" is missing, so its sound stays in the rest.
    EXPECT_EQ(items[3].source, (cap::TrackSource{cs::AllExcept{{"spotify", "DISCORD.EXE", "teamspeak"}, c.rest_pids}}));
    EXPECT_EQ(items[3].settings.id.value, "rest");
  }
}

}  // namespace
}  // namespace ovist_recorder::testing
