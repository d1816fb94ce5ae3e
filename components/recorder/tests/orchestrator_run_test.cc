// The orchestrator's run loop: start, the bounded request channel, the tick under a flood, and
// the shutdown drain with its deadline.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "engine/index.h"
#include "engine/store.h"
#include "orchestrator_support.h"
#include "orchestrator_seams.h"
#include "recorder/library/clips.h"
#include "recorder/media/simulated/backend.h"
#include "recorder/volumes/marker.h"
#include "support/faulty_file_ops.h"
#include "volume_support.h"

namespace ovist_recorder::testing {
namespace {

namespace cmd = api::commands;
namespace jobs = ovist_protocol::jobs;
namespace pl = ovist_protocol::library;
using ovist_runtime::Task;

class OrchestratorRunTest : public OrchestratorTest {
 protected:
  // An in-memory segment index to take leases from.
  std::shared_ptr<ovist_engine::index::SegmentIndex> index() {
    auto store = std::make_shared<ovist_engine::store::FolderSegmentStore>(data_dir() / "segments");
    ovist_engine::index::IndexState st;
    st.session_id = SessionId::generate();
    return ovist_engine::index::SegmentIndex::new_shared(std::move(st), store, std::nullopt);
  }
  jobs::Job export_job() {
    jobs::Job job;
    job.id = ovist_protocol::JobId::generate();
    job.spec = jobs::JobSpec(jobs::JobSpecKinds::Export{});
    job.created_at = job.updated_at = ovist_protocol::now_ms();
    return job;
  }
  // Runs the loop over a state that already holds a job waiting in the twin.
  void run_with_job(std::shared_ptr<ovist_engine::index::SegmentIndex> idx) {
    auto state = loose_state();
    std::vector<ovist_engine::index::SegmentLease> leases;
    leases.push_back(idx->lease(MediaTime{0}, MediaTime{1'000'000}));
    orch::clips::spawn_job(*state, *state, export_job(), media::JobRequest{}, orch::clips::ClipJobKind::export_, std::nullopt,
                           std::move(leases));
    ASSERT_TRUE(eventually_holds([&] { return backend_->jobs_waiting() == 1; }));
    // The loop reads the state's own inbox.
    auto [senders, inputs] = orch::make_inputs();
    inputs_.emplace(std::move(senders));
    handle_.emplace(state->inbox);
    routes_.emplace(door::Answerers{.orchestrator = *handle_, .backend = backend_});
    task_.emplace(ovist_runtime::spawn(rt_.executor(), orch::run(std::move(state), std::move(*inbox_), std::move(inputs))));
    inbox_.reset();
  }
};

TEST_F(OrchestratorRunTest, ShutdownWithNothingRunningIsImmediateAndQuiet) {
  CapturedLog log("trace");
  start();
  const auto began = std::chrono::steady_clock::now();
  stop();
  // Well before the drain's deadline, which a loaded machine's delays never come near.
  EXPECT_LT(std::chrono::steady_clock::now() - began, orch::kDrainDeadline - std::chrono::seconds(2));
  EXPECT_TRUE(log.with("work did not finish before shutdown").empty());
}

// The start-up's maintenance pass comes before the first status and before automatic recording:
// clients never see a drive of 0 bytes, and a full drive blocks recording before it starts.
TEST_F(OrchestratorRunTest, TheFirstStatusKnowsTheDriveAndAFullOneRecordsNothing) {
  namespace st = ovist_protocol::status;
  namespace ps = ovist_protocol::settings;
  struct Row {
    const char* name;
    volumes::DriveSpace drive;
    bool blocked;
  };
  const Row rows[] = {
      {"room to record", {40ull << 30, 100ull << 30}, false},
      {"below the free-space reserve", {1ull << 30, 100ull << 30}, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto sub = events_.subscribe();
    start([&](orch::OrchestratorDeps& d) {
      d.disk_space = std::make_shared<FakeDiskSpace>(row.drive);
      // No pass of the interval within the test: what is seen is the start-up's.
      d.config.tick = std::chrono::hours(1);
      d.pc_settings.capture.recording =
          ps::RecordingSettings{ps::RecordingMode::replay_buffer, ps::BetweenGames{ps::DesktopReplayBuffer{ps::Smoothness::smooth}}};
    });
    std::optional<st::RecorderStatus> first;
    ASSERT_TRUE(eventually_holds([&] {
      while (!first) {
        auto e = sub.try_next();
        if (!e) return false;
        if (const auto* status = e->get<st::DaemonEventKinds::Status>()) first = status->status;
      }
      return true;
    }));
    EXPECT_EQ(first->disk.free, row.drive.free);
    EXPECT_EQ(first->disk.total, row.drive.total);
    auto disk_full = [](const st::RecorderState& state) {
      const auto* blocked = state.get<st::RecorderState::Blocked>();
      return blocked && blocked->problem.is<st::Problem::DiskFull>();
    };
    EXPECT_EQ(disk_full(first->state), row.blocked) << ovist_protocol::json::to_json(first->state);
    // A client that asks at once reads the same drive.
    const auto asked = request(api::Command(cmd::GetStatus{}));
    ASSERT_TRUE(asked.has_value());
    const auto* body = asked->get<api::bodies::Status>();
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->status.disk.free, row.drive.free);
    EXPECT_EQ(body->status.disk.total, row.drive.total);
    // Automatic recording did not lift the block of a full drive.
    EXPECT_EQ(disk_full(body->status.state), row.blocked) << ovist_protocol::json::to_json(body->status.state);
    stop();
  }
}

// A capture start that waits (as on the screen cast portal's dialog) holds nothing else: other
// commands are answered meanwhile, and startSession, and a second one from another window, once
// the start has ended, with its outcome.
TEST_F(OrchestratorRunTest, CommandsAreAnsweredWhileACaptureStartWaits) {
  backend_->encoders.encoder = media::simulated::SimulatedBackend(1.0, nullptr).encoder();
  backend_->capture_start_held = true;
  start();
  auto first = send(api::Command(cmd::StartSession{}));
  ASSERT_TRUE(first);
  ASSERT_TRUE(eventually_holds([&] { return backend_->capture_starts.load() == 1; }));
  auto second = send(api::Command(cmd::StartSession{}));
  ASSERT_TRUE(second);
  const auto settings = request(api::Command(cmd::GetSettings{}));
  EXPECT_TRUE(settings.has_value());
  const auto status = request(api::Command(cmd::GetStatus{}));
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(status->serialize().find(R"("state":{"type":"waitingForGame"})"), std::string::npos) << status->serialize();
  EXPECT_EQ(first->try_recv().error(), ovist_runtime::oneshot::TryRecvError::empty);
  EXPECT_EQ(second->try_recv().error(), ovist_runtime::oneshot::TryRecvError::empty);

  backend_->capture_start_held = false;
  for (auto* pending : {&*first, &*second}) {
    const auto reply = wait(orch::await_reply(std::move(*pending)));
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().kind, api::CommandErrorKind::unavailable);
    EXPECT_EQ(reply.error().text, "capture is not available");
  }
  EXPECT_EQ(backend_->capture_starts.load(), 1) << "the second request joined the first start";
}

// A capture lost for a reason of its own (here its start failing) does not keep the next game
// from recording: the game's start asks the backend again. The user's refusal of the screen
// cast keeps the recorder blocked, so that no game start asks the user again.
TEST_F(OrchestratorRunTest, TheNextGameRecordsAfterALossThatWasNotTheUsersRefusal) {
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "refused" : "lost");
    CapturedLog log("trace");
    backend_->encoders.encoder = media::simulated::SimulatedBackend(1.0, nullptr).encoder();
    if (refused)
      backend_->capture_refusal =
          media::MediaError::capture_start("the screen cast portal refused SelectSources: cancelled by the user");
    start();
    ASSERT_FALSE(request(api::Command(cmd::StartSession{})).has_value());
    const int before = backend_->capture_starts.load();
    orch::GameStarted game;
    game.game = ovist_protocol::games::GameRef{ovist_protocol::GameId{"cs2"}, "Counter-Strike 2"};
    game.exe = "cs2";
    game.pid = 4242;
    wait(inputs_->games.send(orch::GameChange{game}));
    ASSERT_TRUE(eventually_holds([&] { return !log.with("game started").empty(); }));
    // Asked after the game's news was taken: answered once it has been handled.
    const auto status = request(api::Command(cmd::GetStatus{}));
    ASSERT_TRUE(status.has_value());
    if (refused) {
      EXPECT_NE(status->serialize().find("cancelled by the user"), std::string::npos) << status->serialize();
      EXPECT_EQ(backend_->capture_starts.load(), before);
    } else {
      EXPECT_TRUE(eventually_holds([&] { return backend_->capture_starts.load() == before + 1; }));
      EXPECT_EQ(log.with("a new game lifts the capture loss").size(), 1u);
    }
    stop();
  }
}

TEST_F(OrchestratorRunTest, FullChannelMakesSendWaitUntilTheLoopTakesOne) {
  backend_->hold_start();
  start();
  std::vector<orch::PendingReply> pending;
  for (std::size_t i = 0; i < orch::kRequestCapacity; ++i) {
    auto p = wait(orch::send(*handle_, api::Command(cmd::GetStatus{})));
    ASSERT_TRUE(p);
    pending.push_back(std::move(*p));
  }
  auto extra = rt_.spawn(orch::send(*handle_, api::Command(cmd::GetStatus{})));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(extra.is_finished());
  backend_->release_start();
  auto got = wait([](ovist_runtime::JoinHandle<std::optional<orch::PendingReply>>* h) -> Task<bool> {
    auto r = co_await h->join();
    co_return r && r->has_value();
  }(&extra));
  EXPECT_TRUE(got);
  // Every queued request is answered.
  for (auto& p : pending) {
    auto reply = wait(orch::await_reply(std::move(p)));
    EXPECT_TRUE(reply.has_value() || reply.error() != orch::shutting_down());
  }
}

TEST_F(OrchestratorRunTest, FloodOfRequestsDoesNotStarveTheTick) {
  CapturedLog log("trace");
  start([](orch::OrchestratorDeps& d) { d.config.tick = std::chrono::milliseconds(20); });
  std::atomic<bool> flooding{true};
  auto flood = rt_.spawn([](orch::OrchestratorHandle h, std::atomic<bool>* on) -> Task<void> {
    while (on->load()) {
      for (int i = 0; i < 64; ++i) (void)co_await orch::send(h, api::Command(cmd::GetStatus{}));
    }
  }(*handle_, &flooding));
  const auto ticks_before = log.with("maintenance tick").size();
  EXPECT_TRUE(eventually_holds([&] { return log.with("maintenance tick").size() >= ticks_before + 3; }));
  flooding = false;
  wait([](ovist_runtime::JoinHandle<void>* h) -> Task<bool> {
    (void)co_await h->join();
    co_return true;
  }(&flood));
}

TEST_F(OrchestratorRunTest, AFileDeletionThatStallsLeavesTheLoopFreeToAnswer) {
  auto stalling = std::make_shared<HeldRemoveOps>(std::chrono::seconds(60));
  start([&](orch::OrchestratorDeps& d) { d.files = stalling; });
  // A clip kept in the cloud too: removing this PC's copy deletes its file, which stalls.
  auto clip = make_clip(add_session());
  clip.placements = {
      pl::MediaPlacement{pl::PlacementLocation::device(self_), pl::PlacementState::present, 10, std::nullopt, UnixMillis{5}},
      pl::MediaPlacement{pl::PlacementLocation::cloud(), pl::PlacementState::present, 10, std::nullopt, UnixMillis{5}}};
  ok(library::clips::insert_clip(lib(), clip));
  const auto file = data_dir() / "c.mp4";
  std::ofstream(file) << "mp4";
  ok(library::clips::set_clip_file(lib(), clip.id, file));
  stalling->hold_remove_of(file);

  auto removing = rt_.spawn(orch::request(*handle_, api::Command(cmd::RemovePlacement{clip.id, pl::PlacementLocation::device(self_)})));
  ASSERT_TRUE(eventually_holds([&] { return stalling->holding(); }));
  const auto asked = std::chrono::steady_clock::now();
  const auto status = request(api::Command(cmd::GetStatus{}));
  const auto took = std::chrono::steady_clock::now() - asked;
  // Answered while the deletion still stalls (it is held until released below, for up to a
  // minute); the old loop answered only once it ended.
  EXPECT_TRUE(stalling->holding());
  EXPECT_TRUE(status.has_value());
  RecordProperty("status_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));

  stalling->release();
  auto removed = wait([](ovist_runtime::JoinHandle<orch::DispatchReply>* h) -> Task<bool> {
    auto r = co_await h->join();
    co_return r && r->has_value();
  }(&removing));
  EXPECT_TRUE(removed);
  // The removal goes on once the disk answers.
  EXPECT_TRUE(eventually_holds([&] { return !std::filesystem::exists(file); }));
}

TEST_F(OrchestratorRunTest, ASessionFolderRemovalThatStallsLeavesTheLoopFreeToAnswer) {
  namespace ft = ovist_runtime::files::testing;
  auto seam = std::make_shared<ft::FaultyFileOps>();
  seam->stall(ft::Op::remove_folder, std::chrono::seconds(60));
  // A session trashed an hour ago, past its grace: the first maintenance pass removes it, and
  // the disk stalls on its folder.
  auto s = new_session(SessionId::generate());
  s.dir = data_dir() / "footage" / "sessions" / s.id.to_string();
  ok(library::sessions::insert_session(lib(), s));
  end(s.id);
  ok(library::sessions::trash_session(lib(), {s.id}, UnixMillis{ovist_protocol::now_ms().value - 3'600'000}));
  std::filesystem::create_directories(s.dir);
  std::ofstream(s.dir / "0.mp4") << "mp4";
  start([&](orch::OrchestratorDeps& d) {
    d.files = seam;
    d.config.tick = std::chrono::milliseconds(20);
  });
  ASSERT_TRUE(eventually_holds([&] { return seam->stalled() > 0; }));

  const auto asked = std::chrono::steady_clock::now();
  const auto status = request(api::Command(cmd::GetStatus{}));
  const auto took = std::chrono::steady_clock::now() - asked;
  // Answered while the removal still stalls; the old pass held every command until the disk
  // answered.
  EXPECT_GT(seam->stalled(), 0);
  EXPECT_TRUE(status.has_value());
  RecordProperty("status_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  EXPECT_EQ(one("SELECT COUNT(*) FROM sessions WHERE id = '" + s.id.to_string() + "'"), "0");

  seam->release();
  EXPECT_TRUE(eventually_holds([&] { return !std::filesystem::exists(s.dir); }));
}

// A volume whose every call hangs from the first deletion on it on (an NFS hard mount whose
// server went away): once the pass has found it not answering, the loop answers within 100 ms
// all along, the volume counts as not connected with the status saying so, the session recording
// on the other volume goes on, and no clip goes beyond the one planned. The loop runs on a
// runtime with the recorder's smallest blocking pool, four threads, one of which the hung
// deletion holds.
TEST_F(OrchestratorRunTest, AVolumeThatHangsEveryCallHoldsNeitherTheLoopNorTheRecordingOnAnother) {
  namespace fs = std::filesystem;
  const fs::path a = data_dir() / "A", b = data_dir() / "B";
  auto hanging = std::make_shared<HangingVolumeOps>(b);
  auto disk = std::make_shared<FakeDiskSpace>([hanging](const fs::path& p) {
    hanging->on(p);
    return ovist_runtime::files::IoResult<volumes::DriveSpace>(volumes::DriveSpace{1ull << 40, 1ull << 41});
  });
  std::vector<pl::StorageVolume> list;
  for (auto [dir, role] : {std::pair{a, pl::VolumeRole::record}, std::pair{b, pl::VolumeRole::overflow}}) {
    pl::StorageVolume v;
    v.id = VolumeId::generate();
    v.path = dir.string();
    v.label = dir.filename().string();
    v.role = role;
    ovist_runtime::files::PosixFileOps posix;
    ASSERT_TRUE(volumes::write_marker(posix, dir, v.id));
    list.push_back(v);
  }
  // B holds two clips of 100 bytes above its cap of 150: the oldest is to go.
  list[1].cap_bytes = 150;
  const auto session = add_session();
  end(session);
  std::vector<ClipId> clips;
  for (int i = 0; i < 2; ++i) {
    auto c = make_clip(session, UnixMillis{100 + i});
    c.placements.push_back(pl::MediaPlacement{pl::PlacementLocation::device(self_, list[1].id), pl::PlacementState::present,
                                              100, std::string("sum"), UnixMillis{1}});
    ok(library::clips::insert_clip(lib(), c));
    const auto file = b / "clips" / (c.id.to_string() + ".mp4");
    fs::create_directories(file.parent_path());
    std::ofstream(file) << std::string(100, 'x');
    ok(library::clips::set_clip_file(lib(), c.id, file));
    clips.push_back(c.id);
  }
  hanging->hang_at_first_removal();
  auto events = events_.subscribe();
  CapturedLog log;

  ovist_runtime::Runtime rt{ovist_runtime::RuntimeOptions{.worker_threads = 2, .blocking_threads = 4}};
  auto deps = test_deps(lib(), ovist_protocol::settings::default_scopes(a), data_dir(), backend_, events_, rt.blocking(), self_);
  deps.backend = std::make_shared<media::simulated::SimulatedBackend>(20.0, &rt.blocking());
  deps.files = hanging;
  deps.disk_space = disk;
  deps.mounts = std::make_shared<FakeMounts>();
  deps.config.tick = std::chrono::milliseconds(50);
  deps.config.volume_deadline = std::chrono::milliseconds(30);
  deps.pc_settings.disk.volumes = list;
  deps.pc_settings.disk.volume_policy = pl::VolumePolicy{std::nullopt, pl::WhenFull::delete_oldest};
  deps.pc_settings.disk.library_dir = a.string();
  auto [senders, inputs] = orch::make_inputs();
  auto spawned = orch::spawn(rt.executor(), std::move(deps), std::move(inputs));
  auto ask = [&](api::Command command) { return rt.block_on(orch::request(spawned.handle, std::move(command))); };

  ASSERT_TRUE(ask(cmd::StartSession{}).has_value());
  // The planned deletion hangs, and so does everything on B from then on, until a pass finds it.
  ASSERT_TRUE(eventually_holds([&] { return hanging->waiting() > 0; }));
  ASSERT_TRUE(eventually_holds([&] { return !log.with("a volume does not answer in time").empty(); }));
  const auto segments = [&] { return std::stoi(one("SELECT COUNT(*) FROM segments")); };
  const int before = segments();

  std::chrono::steady_clock::duration slowest{};
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < until) {
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_TRUE(ask(cmd::GetStatus{}).has_value());
    slowest = std::max(slowest, std::chrono::steady_clock::now() - asked);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  RecordProperty("slowest_status_ms",
                 static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count()));
  // The hung volume never answers, so a loop it held would miss the whole two seconds; the bound
  // leaves room for a machine loaded by a parallel test run.
  EXPECT_LT(slowest, std::chrono::milliseconds(1500));
  EXPECT_GT(segments(), before) << "the recording on A went on";
  EXPECT_EQ(log.matching({"WARN", "a volume does not answer in time; it counts as not connected",
                          "volume=" + list[1].id.to_string()})
                .size(),
            1u);
  EXPECT_TRUE(log.matching({"a volume does not answer in time", "volume=" + list[0].id.to_string()}).empty());
  bool shown = false;
  while (auto e = events.try_next())
    if (const auto* v = e->get<ovist_protocol::status::DaemonEventKinds::VolumesChanged>())
      for (const auto& status : v->volumes) shown = shown || (status.id == list[1].id && !status.connected);
  EXPECT_TRUE(shown) << "volumesChanged shows B not connected";
  EXPECT_EQ(one("SELECT COUNT(*) FROM clips WHERE id = '" + clips[1].to_string() + "'"), "1");

  hanging->release();
  ASSERT_TRUE(eventually_holds([&] { return !fs::exists(b / "clips" / (clips[0].to_string() + ".mp4")); }));
  ASSERT_TRUE(eventually_holds([&] { return !log.with("a volume answers again").empty(); }));
  ASSERT_TRUE(ask(cmd::StopSession{}).has_value());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(one("SELECT COUNT(*) FROM clips WHERE id = '" + clips[1].to_string() + "'"), "1")
      << "no clip beyond the one planned";
  rt.block_on(orch::shutdown(spawned.handle));
  (void)rt.block_on([](ovist_runtime::JoinHandle<void>* t) -> Task<bool> {
    (void)co_await t->join();
    co_return true;
  }(&spawned.task));
}

TEST_F(OrchestratorRunTest, DrainAnswersRequestsUnavailableAndWaitsForTheJob) {
  auto idx = index();
  run_with_job(idx);
  // The Shutdown is queued before the request that follows it.
  auto slot = ovist_runtime::oneshot::channel<std::monostate>();
  ASSERT_TRUE(wait([](orch::OrchestratorHandle h, ovist_runtime::oneshot::Sender<std::monostate> tx) -> Task<bool> {
    orch::OrchestratorMessage message{orch::messages::Shutdown{std::move(tx)}};
    auto sent = co_await h.sender().send(std::move(message));
    co_return static_cast<bool>(sent);
  }(*handle_, std::move(slot.first))));
  auto stopping = rt_.spawn([](ovist_runtime::oneshot::Receiver<std::monostate> rx) -> Task<void> {
    (void)co_await rx.recv();
  }(std::move(slot.second)));
  // A request during the drain is refused without running.
  auto reply = request(api::Command(cmd::ListMonitors{}));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), orch::shutting_down());
  EXPECT_EQ(backend_->listings(), 0u);
  // A second Shutdown is signalled at once; the first waits for the job.
  wait(orch::shutdown(*handle_));
  EXPECT_FALSE(stopping.is_finished());
  auto job = backend_->take_job();
  ASSERT_TRUE(job);
  (void)job->finish.send(media::JobOutput(media::JobOutputs::File{data_dir() / "export.mp4"}));
  wait([](ovist_runtime::JoinHandle<void>* h) -> Task<bool> {
    (void)co_await h->join();
    co_return true;
  }(&stopping));
  join();
}

TEST_F(OrchestratorRunTest, JobStillRunningAtTheDeadlineIsAbortedWithAWarning) {
  CapturedLog log("trace");
  auto idx = index();
  run_with_job(idx);
  EXPECT_EQ(idx->lease_count(), 1u);
  const auto began = std::chrono::steady_clock::now();
  stop();
  const auto took = std::chrono::steady_clock::now() - began;
  EXPECT_GE(took, orch::kDrainDeadline - std::chrono::milliseconds(50));
  EXPECT_LT(took, orch::kDrainDeadline + std::chrono::seconds(3));
  const auto warned = log.with("work did not finish before shutdown");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_NE(warned[0].find(" WARN ovist_recorder::orchestrator: work did not finish before shutdown captures=0 engines=0 jobs=1"),
            std::string::npos)
      << warned[0];
  // The job's task was aborted; its lease stays while the backend's work still holds it, and
  // goes when that work ends.
  EXPECT_TRUE(eventually_holds([&] { return backend_->jobs_abandoned() == 1; }));
  EXPECT_EQ(idx->lease_count(), 1u);
  { auto work = backend_->take_job(); }
  EXPECT_EQ(idx->lease_count(), 0u);
}

}  // namespace
}  // namespace ovist_recorder::testing
