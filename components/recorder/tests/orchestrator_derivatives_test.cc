// Derivative orchestration: what sealed segments, a buffer taken over by a recording and a
// finished clip request, in which order they run and what each outcome announces, on the
// simulated backend behind real captures; and, on the backend twin, purging an owner's work and
// settling a session's uploads.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "engine/index.h"
#include "orchestrator_state_support.h"
#include "volume_support.h"
#include "orchestrator_support.h"
#include "protocol/json.h"
#include "recorder/derivatives/strip_cache.h"
#include "recorder/library/uploads.h"
#include "recorder/media/simulated/backend.h"
#include "orchestrator_seams.h"

namespace ovist_recorder::testing {
namespace {

namespace fs = std::filesystem;
namespace jobs = ovist_protocol::jobs;
namespace cap = ::ovist_recorder::orchestrator::capture;
namespace od = ::ovist_recorder::orchestrator::derivative_runs;
using Ev = st::DaemonEventKinds;
using Kind = jobs::DerivativeKind;

jobs::DerivativeOwner session_owner(const SessionId& s) { return jobs::DerivativeOwner{jobs::DerivativeOwner::Session{s}}; }
jobs::DerivativeOwner clip_owner(const ClipId& c) { return jobs::DerivativeOwner{jobs::DerivativeOwner::Clip{c}}; }

// A spec in short: "strip 3", "storyboard 3", "peaks 3 [100,1000]", "poster 3", "clip strip"...
std::string brief(const jobs::JobSpec& spec) {
  auto source = [](const pl::MediaSource& s) {
    if (const auto* seg = s.get<pl::SegmentSource>()) return std::to_string(seg->seq.value);
    return std::string("clip");
  };
  if (const auto* f = spec.get<jobs::JobSpecKinds::Filmstrip>())
    return (f->spec.level == jobs::FilmstripLevel::strip ? "strip " : "storyboard ") + source(f->source);
  if (const auto* p = spec.get<jobs::JobSpecKinds::Peaks>()) {
    std::string levels;
    for (auto l : p->spec.levels) levels += (levels.empty() ? "" : ",") + std::to_string(l);
    return "peaks " + source(p->source) + " [" + levels + "]";
  }
  if (const auto* poster = spec.get<jobs::JobSpecKinds::PickPoster>()) return "poster " + std::to_string(poster->seq.value);
  return std::string(spec.tag());
}

class DerivativeSchedulingTest : public StateTest {
 protected:
  void SetUp() override {
    StateTest::SetUp();
    use(sim_);
  }

  void use(std::shared_ptr<media::simulated::SimulatedBackend> backend) {
    sim_ = std::move(backend);
    build([&](orch::OrchestratorDeps& deps) { deps.backend = sim_; });
    state().executor = rt_.executor();
    auto encoders = wait(state().backend->runtime_info());
    state().hardware_encoder = encoders.encoder;
    state().cpu_encoder = encoders.cpu_encoder;
    state().disk_space = std::make_shared<FakeDiskSpace>();
  }

  bool idle() { return !state().derivatives.running && state().derivatives.sessions.empty() && state().derivatives.clips.empty(); }
  int segments_of(const SessionId& id) {
    return std::stoi(one("SELECT COUNT(*) FROM segments WHERE session_id = '" + id.to_string() + "'"));
  }
  void stop_and_finish() {
    const auto id = cap::take_capture(state(), state());
    ASSERT_TRUE(id);
    ASSERT_TRUE(pump([&] { return !state().captures.contains(*id) && idle(); }));
  }

  // The derivative jobs the simulated backend ran, in order, with their output folders.
  struct Ran {
    std::string spec;
    std::string output;
  };
  std::vector<Ran> ran() {
    std::vector<Ran> out;
    std::lock_guard lk(sim_->state()->m);
    for (const auto& line : sim_->state()->job_log) {
      constexpr std::string_view kHead = "MakeDerivative ";
      if (!line.starts_with(kHead)) continue;
      const auto arrow = line.find(" -> ");
      auto spec = ovist_protocol::json::from_json<jobs::JobSpec>(line.substr(kHead.size(), arrow - kHead.size()));
      EXPECT_TRUE(spec) << line;
      if (spec) out.push_back(Ran{brief(*spec), line.substr(arrow + 4)});
    }
    return out;
  }
  std::vector<std::string> ran_specs() {
    std::vector<std::string> out;
    for (auto& r : ran()) out.push_back(r.spec);
    return out;
  }
  void forget_runs() {
    std::lock_guard lk(sim_->state()->m);
    sim_->state()->job_log.clear();
  }
  std::vector<std::string> queued() {
    std::vector<std::string> out;
    for (const auto& job : state().derivatives.sessions) out.push_back(brief(job.spec));
    return out;
  }

  // A recorded and ended full session of at least `segments` segments; its index.
  std::shared_ptr<ovist_engine::index::SegmentIndex> recorded(int segments) {
    EXPECT_TRUE(wait(cap::start_recording(state(), pl::SessionKind::full)));
    EXPECT_TRUE(settle_start());
    auto* record = cap::running(state());
    if (!record) return nullptr;
    const auto id = record->session_id;
    auto index = record->index;
    EXPECT_TRUE(pump([&] { return segments_of(id) >= segments; }));
    stop_and_finish();
    return index;
  }
  // A clip of `session` whose file lies in the library's clips folder.
  std::pair<pl::Clip, fs::path> clip_file(const SessionId& session) {
    pl::Clip clip;
    clip.id = ClipId::generate();
    clip.session_id = session;
    clip.range = pl::MediaRange{MediaTime{0}, MediaTime{4'000'000}};
    const auto file = fs::path(state().settings.storage.library_dir) / "clips" / (clip.id.to_string() + ".mp4");
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "clip";
    return {clip, file};
  }
  static std::vector<st::DaemonEventKinds::DerivativesUpdated> updates(const std::vector<st::DaemonEvent>& events) {
    std::vector<st::DaemonEventKinds::DerivativesUpdated> out;
    for (const auto& e : events)
      if (const auto* u = e.get<Ev::DerivativesUpdated>()) out.push_back(*u);
    return out;
  }

  std::shared_ptr<media::simulated::SimulatedBackend> sim_ =
      std::make_shared<media::simulated::SimulatedBackend>(20.0, &rt_.blocking());
};

TEST_F(DerivativeSchedulingTest, ARecordingOfSegmentsAt0To16sRequestsOnePosterFromThe12sSegment) {
  state().settings.capture.segment = MediaTime{4'000'000};
  ASSERT_TRUE(wait(cap::start_recording(state(), pl::SessionKind::full)));
  ASSERT_TRUE(settle_start());
  const auto id = cap::running(state())->session_id;
  ASSERT_TRUE(pump([&] { return segments_of(id) >= 5; }, std::chrono::seconds(30)));
  stop_and_finish();
  EXPECT_EQ(one("SELECT group_concat(start / 1000000, ',') FROM (SELECT start FROM segments WHERE session_id = '" +
                id.to_string() + "' ORDER BY seq LIMIT 5)"),
            "0,4,8,12,16");

  // Each segment gets its strip, storyboard and full peaks in that order; one poster, for the
  // segment at 12 s, and none more when the session ends.
  const auto specs = ran_specs();
  std::vector<std::string> posters;
  for (const auto& s : specs)
    if (s.starts_with("poster")) posters.push_back(s);
  const auto at_12s = one("SELECT seq FROM segments WHERE session_id = '" + id.to_string() + "' AND start = 12000000");
  EXPECT_EQ(posters, std::vector<std::string>{"poster " + at_12s});
  const std::vector<std::string> first{"strip 0", "storyboard 0", "peaks 0 [100,1000]"};
  ASSERT_GE(specs.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(specs.begin(), specs.begin() + 3), first);
  EXPECT_TRUE(fs::exists(fs::path(state().settings.storage.library_dir) / "derivatives" / "sessions" / id.to_string() /
                         "poster.jpg"));
}

TEST_F(DerivativeSchedulingTest, ABufferMakesStoryboardsAndLightPeaksAndAStartedSessionAdoptsItsSegments) {
  // The buffer's work has to catch up with its segments before the session starts: at a slower
  // simulation (a segment every 0.8 s) it does so even on a loaded machine, where a derivative
  // job can take seconds.
  use(std::make_shared<media::simulated::SimulatedBackend>(5.0, &rt_.blocking()));
  state().settings.capture.segment = MediaTime{4'000'000};
  orch::GameStarted game;
  game.game = ovist_protocol::games::GameRef{ovist_protocol::GameId{"zenthra"}, "Test game"};
  game.exe = "game.exe";
  game.pid = 4242;
  state().current_game = std::move(game);
  wait(cap::auto_start(state()));
  (void)settle_start();
  auto* record = cap::running(state());
  ASSERT_NE(record, nullptr);
  ASSERT_TRUE(record->automatic);
  ASSERT_FALSE(record->full_session);
  const auto id = record->session_id;
  ASSERT_TRUE(pump([&] { return segments_of(id) >= 6 && idle(); }, std::chrono::seconds(60)));

  for (const auto& s : ran_specs()) {
    EXPECT_TRUE(s.starts_with("storyboard ") || (s.starts_with("peaks ") && s.ends_with(" [100]"))) << s;
  }
  EXPECT_FALSE(state().poster_requested.contains(id));

  // startSession: every segment the buffer holds gets its strip and full peaks, in list order,
  // with the poster rule applied; the first is already running.
  forget_runs();
  EXPECT_EQ(answered(cmd::StartSession{}).serialize(), R"({"type":"empty"})");
  ASSERT_TRUE(cap::running(state())->full_session);
  ASSERT_TRUE(state().derivatives.running);
  EXPECT_EQ(state().derivatives.running->kind, Kind::filmstrip);
  auto adopted = queued();
  ASSERT_GE(adopted.size(), 5u);
  const auto first = adopted.front().substr(adopted.front().find(' ') + 1, std::string::npos);
  const auto first_seq = static_cast<std::uint32_t>(std::stoul(first.substr(0, first.find(' '))));
  const auto kept_start = [&](std::uint32_t seq) {
    return std::stoll(one("SELECT start FROM segments WHERE session_id = '" + id.to_string() +
                          "' AND seq = " + std::to_string(seq)));
  };
  std::vector<std::string> want{"peaks " + std::to_string(first_seq) + " [100,1000]"};
  bool poster = false;
  for (std::uint32_t seq = first_seq + 1; want.size() < adopted.size(); ++seq) {
    want.push_back("strip " + std::to_string(seq));
    want.push_back("peaks " + std::to_string(seq) + " [100,1000]");
    if (!poster && kept_start(seq) >= kept_start(first_seq) + 10'000'000) {
      want.push_back("poster " + std::to_string(seq));
      poster = true;
    }
  }
  EXPECT_EQ(adopted, want);
  EXPECT_EQ(poster, state().poster_requested.contains(id));
  stop_and_finish();
}

TEST_F(DerivativeSchedulingTest, AClipsThreeRequestsRunBeforeTheRemainingSessionWork) {
  auto index = recorded(3);
  ASSERT_TRUE(index);
  forget_runs();
  const auto kept = index->list();
  for (const auto& segment : kept)
    wait(od::segment_sealed(state(), state(), state(), index, segment, od::SegmentDerivativeMode::adopted));
  ASSERT_TRUE(state().derivatives.running);
  auto [clip, file] = clip_file(index->session_id());
  od::start_clip_derivatives(state(), state(), state(), clip, file);
  ASSERT_TRUE(pump([&] { return idle(); }));

  auto runs = ran();
  ASSERT_EQ(runs.size(), 2 * kept.size() + 3);
  std::vector<std::string> order;
  for (const auto& r : runs) order.push_back(r.spec);
  const auto s0 = std::to_string(kept[0].seq.value);
  const auto s1 = std::to_string(kept[1].seq.value);
  EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 5),
            (std::vector<std::string>{"strip " + s0, "strip clip", "storyboard clip", "peaks clip [100,1000]",
                                      "peaks " + s0 + " [100,1000]"}));
  EXPECT_EQ(order[5], "strip " + s1);
  for (int i = 1; i <= 3; ++i)
    EXPECT_NE(runs[i].output.find("derivatives/clips/" + clip.id.to_string()), std::string::npos) << runs[i].output;
}

TEST_F(DerivativeSchedulingTest, EveryOutputIsAnnouncedWithTheReachItsOwnerAndKindCallFor) {
  auto index = recorded(2);
  ASSERT_TRUE(index);
  const auto session = index->session_id();
  const auto segment = index->list().front();
  const MediaTime segment_end{segment.start.value + segment.duration.value};
  const auto last = index->list().back();
  const MediaTime recorded_end{last.start.value + last.duration.value};
  // A client has read the storyboard level: its entry already holds a later strip.
  jobs::SegmentStrip later;
  later.seq = SegmentSeq{500};
  later.range = pl::MediaRange{MediaTime{1'000'000'000}, MediaTime{1'002'000'000}};
  state().strips->begin_load(session, jobs::FilmstripLevel::storyboard);
  (void)state().strips->finish_load(session, jobs::FilmstripLevel::storyboard, {later});
  (void)published();

  wait(od::segment_sealed(state(), state(), state(), index, segment, od::SegmentDerivativeMode::recording));
  state().derivatives.sessions.push_back(orch::derivative_runs::DerivativeJob{
      ::ovist_recorder::derivatives::poster_spec(session, segment.seq, {}), session_owner(session), std::nullopt,
      state().derivatives.sessions.front().output_dir, MediaTime{0}, index});
  auto [clip, file] = clip_file(session);
  od::start_clip_derivatives(state(), state(), state(), clip, file);
  ASSERT_TRUE(pump([&] { return idle(); }));

  struct Want {
    jobs::DerivativeOwner owner;
    Kind kind;
    std::optional<MediaTime> until;
  };
  // The running session strip first, then the clip's three, then the rest of the session's.
  const std::vector<Want> want{
      {session_owner(session), Kind::filmstrip, segment_end},                 // no cache entry: its own end
      {clip_owner(clip.id), Kind::filmstrip, std::nullopt},
      {clip_owner(clip.id), Kind::storyboard, std::nullopt},
      {clip_owner(clip.id), Kind::peaks, std::nullopt},
      {session_owner(session), Kind::storyboard, later.range.end},            // the entry's greatest end
      {session_owner(session), Kind::peaks, recorded_end},                    // the level-100 file's reach
      {session_owner(session), Kind::poster, std::nullopt},
  };
  const auto got = updates(published());
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].owner, want[i].owner);
    EXPECT_EQ(got[i].kind, want[i].kind);
    EXPECT_EQ(got[i].until, want[i].until);
  }
  // The strip went into the entry under its seq.
  auto entry = state().strips->lookup(session, jobs::FilmstripLevel::storyboard);
  ASSERT_TRUE(entry && entry->index);
}

class DerivativeWorkTest : public OrchestratorTest {
 protected:
  orch::derivative_runs::DerivativeJob job(const SessionId& s, std::uint32_t seq, fs::path folder = {}) {
    const pl::MediaSource source{pl::SegmentSource{s, SegmentSeq{seq}}};
    return orch::derivative_runs::DerivativeJob{jobs::JobSpec(jobs::JobSpecKinds::Peaks{source, jobs::PeaksSpec::default_spec()}),
                               session_owner(s), std::nullopt, std::move(folder), MediaTime{2'000'000}};
  }
  // Ends the twin's oldest run with a poster and hands its report to the orchestrator.
  void finish_next(orch::Orchestrator& state) {
    ASSERT_TRUE(eventually_holds([&] { return backend_->jobs_waiting() > 0; }));
    auto run = backend_->take_job();
    (void)run->finish.send(media::JobOutput(media::DerivativeOutput(media::DerivativeOutputs::Poster{})));
    auto message = next_message();
    ASSERT_TRUE(message);
    wait(od::on_finished(state, std::move(std::get<orch::messages::DerivativeDone>(message->value))));
  }
};

TEST_F(DerivativeWorkTest, APurgeStopsTheRunningWorkIgnoresItsOutcomeAndDeletesTheFolderOnceTheWorkHasEnded) {
  CapturedLog log;
  auto state = loose_state();
  const auto purged = SessionId::generate();
  const auto other = SessionId::generate();
  const auto folder = data_dir() / "footage" / "derivatives" / "sessions" / purged.to_string();
  fs::create_directories(folder / "filmstrip");
  std::ofstream(folder / "filmstrip" / "00000001.json") << "{}";
  state->derivatives.sessions.push_back(job(purged, 1, folder));
  state->derivatives.sessions.push_back(job(other, 1));
  state->derivatives.sessions.push_back(job(purged, 2, folder));
  od::start_derivative(*state, *state, *state);
  ASSERT_TRUE(eventually_holds([&] { return backend_->jobs_started() == 1; }));
  const auto purged_ticket = state->derivatives.running->ticket;
  state->poster_requested.insert(purged);
  state->strips->begin_load(purged, jobs::FilmstripLevel::strip);
  (void)state->strips->finish_load(purged, jobs::FilmstripLevel::strip, {});
  auto sub = events_.subscribe();

  od::remove(*state, *state, *state, *state, session_owner(purged), folder);
  EXPECT_EQ(state->strips->entry_count(), 0u);
  EXPECT_FALSE(state->poster_requested.contains(purged));
  ASSERT_EQ(state->derivatives.sessions.size(), 1u);
  EXPECT_EQ(state->derivatives.sessions.front().owner, session_owner(other));
  // The purged run is asked to stop; its work still writes, so its folder and the next run wait.
  auto run = backend_->take_job();
  ASSERT_TRUE(run);
  ASSERT_TRUE(run->request.cancel);
  EXPECT_TRUE(run->request.cancel->load());
  EXPECT_FALSE(state->derivatives.running);
  EXPECT_EQ(backend_->jobs_started(), 1u);
  std::ofstream(folder / "filmstrip" / "00000002.json") << "{}";
  EXPECT_EQ(state->removals_under_way->count(), 0u);

  // Its outcome ends it: ignored, the folder goes, the other session's run starts.
  (void)run->finish.send(media::JobOutput(media::DerivativeOutput(media::DerivativeOutputs::Poster{})));
  auto message = next_message();
  ASSERT_TRUE(message);
  wait(od::on_finished(*state, std::move(std::get<orch::messages::DerivativeDone>(message->value))));
  EXPECT_TRUE(eventually_holds([&] { return !fs::exists(folder); }));
  ASSERT_TRUE(state->derivatives.running);
  EXPECT_EQ(state->derivatives.running->owner, session_owner(other));
  EXPECT_FALSE(sub.try_next());

  // The purged run's outcome once more changes nothing.
  const auto running_ticket = state->derivatives.running->ticket;
  wait(od::on_finished(*state, orch::messages::DerivativeDone{
                                   media::JobOutput(media::DerivativeOutput(media::DerivativeOutputs::Poster{})),
                                   purged_ticket, session_owner(purged), Kind::poster}));
  ASSERT_TRUE(state->derivatives.running);
  EXPECT_EQ(state->derivatives.running->ticket, running_ticket);
  EXPECT_FALSE(sub.try_next());

  // A folder that is already gone, or none, is no failure.
  od::remove(*state, *state, *state, *state, session_owner(purged), folder);
  od::remove(*state, *state, *state, *state, clip_owner(ClipId::generate()), std::nullopt);
  EXPECT_TRUE(eventually_holds([&] { return state->removals_under_way->count() == 0; }));
  EXPECT_TRUE(log.with("cannot remove derivatives").empty());
  EXPECT_EQ(state->derivatives.running->ticket, running_ticket);
}

TEST_F(DerivativeWorkTest, UploadsAreSettledOnlyWhenTheSessionIsNoLongerCapturedAndNoWorkIsLeft) {
  auto state = loose_state();
  const auto s = add_session();
  ok(library::uploads::queue_session(lib(), s, UnixMillis{1}, MediaTime{2'000'000}));
  const auto settled = [&] {
    return one("SELECT derivatives_settled FROM upload_sessions WHERE session_id = '" + s.to_string() + "'");
  };
  auto record = std::make_unique<orch::capture::CaptureRecord>();
  record->session_id = s;
  state->captures.emplace(s, std::move(record));
  state->derivatives.sessions.push_back(job(s, 1));
  state->derivatives.sessions.push_back(job(s, 2));
  od::start_derivative(*state, *state, *state);

  finish_next(*state);  // still captured
  EXPECT_EQ(settled(), "0");
  state->captures.clear();
  wait(od::settle_uploads(*state, *state, *state, s));  // the second still runs
  EXPECT_EQ(settled(), "0");
  finish_next(*state);  // the last one
  EXPECT_EQ(settled(), "1");
}

}  // namespace
}  // namespace ovist_recorder::testing
