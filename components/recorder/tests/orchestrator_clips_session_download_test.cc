// Saving a whole session from the cloud: createJob with the download method against the stand-in
// cloud, over a real library, the orchestrator's state with the simulated backend, and its
// message handler. The progress the task reports, the export it yields, its failures, the job
// limiter, cancelling and the working folders a stopped recorder left.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <iterator>

#include "cloud_stand_in.h"
#include "engine/store.h"
#include "gst_footage.h"
#include "gst_jobs_only.h"
#include "protocol/api/http_status.h"
#include "orchestrator_state_support.h"
#include "recorder/checksum.h"
#include "recorder/library/jobs.h"
#include "recorder/media/simulated/backend.h"
#include "orchestrator_seams.h"
#include "support/captured_log.h"
#include "support/faulty_file_ops.h"
#include "temp_dir.h"
#include "volume_support.h"

namespace ovist_recorder::testing {
namespace {

namespace fs = std::filesystem;
namespace jobs = ovist_protocol::jobs;
namespace pl = ovist_protocol::library;
namespace orch_clips = orch::clips;
using ovist_protocol::MediaTime;

// Two seconds in microseconds, the unit of the segments' start and duration. Segment `i` of a made
// list starts at `first_start + i * 2'000'000`.
constexpr std::int64_t kSegmentUs = 2'000'000;
constexpr std::string_view kListRoute = "GET /v1/sessions/{id}/segments";
constexpr std::string_view kSegmentRoute = "GET /v1/sessions/{id}/segments/{seq}";

// Tests keep the result of `run_to_end` in a local named `run`, which hides the function `run`
// inside them; this wrapper keeps it callable there.
std::string run_command(const std::string& command) { return run(command); }

// Binary mode and stream buffer iterators keep each byte as it is, so the result can be compared
// with the bytes served. A file that cannot be opened reads as an empty string.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class SessionDownloadTest : public StateTest {
 protected:
  // The base must be set up first, since `use` builds on its library and data folder. A test that
  // needs another backend or other file operations calls `use` again, which replaces the state
  // built here.
  void SetUp() override {
    StateTest::SetUp();
    use(sim_);
  }
  // A new state over `backend` (and `files`, when given), linked to the stand-in.
  void use(std::shared_ptr<media::MediaBackend> backend, std::shared_ptr<ovist_runtime::files::FileOps> files = nullptr) {
    // The pointers are captured by value, so the callback holds its own references. Without
    // `files` the dependency keeps what `build` put there.
    build([backend, files](orch::OrchestratorDeps& deps) {
      deps.backend = backend;
      if (files) deps.files = files;
    });
    state().executor = rt_.executor();
    // The receiver is dropped when `use` returns, so nothing here listens to daemon events. The
    // tests go by the inbox and the library instead.
    auto [tx, rx] = ovist_runtime::broadcast::channel<st::DaemonEvent>(16);
    library::cloud_link::CloudLink link{cloud_.url(), cloud_.add_device(self_), cloud_.url()};
    state().cloud_link = cloud::CloudHandle::create(cloud::CloudHandle::Init{.lib = lib(),
                                                                             .events = std::move(tx),
                                                                             .device_id = self_,
                                                                             .link = std::move(link),
                                                                             .logs_dir = data_dir() / "logs",
                                                                             .http = nullptr,
                                                                             .playback_dir = data_dir() / "playback"});
  }

  // `n` segments of 2 s from `first_start`, numbered from `first_seq`, each with bytes of its own.
  std::vector<CloudStandIn::CloudSegment> segments(int n, std::uint32_t first_seq = 0, std::int64_t first_start = 0) {
    std::vector<CloudStandIn::CloudSegment> out;
    for (int i = 0; i < n; ++i) {
      CloudStandIn::CloudSegment s;
      // Text and filler both differ by index: for `i` = 2 the bytes are "segment 2 of <session>|"
      // and then 1074 times 'c'. A lost, repeated or swapped segment therefore changes the joined
      // file.
      s.bytes = fmt::format("segment {} of {}|", i, session_.to_string());
      s.bytes.append(static_cast<std::size_t>(1000 + 37 * i), static_cast<char>('a' + i));
      // The listed size is read after the filler is added, so it matches the body. A test that
      // changes `bytes` later leaves this size as it was, which is how a body gets longer than its
      // listing.
      s.info = pl::SegmentInfo{session_, ovist_protocol::SegmentSeq{first_seq + static_cast<std::uint32_t>(i)},
                               MediaTime{first_start + i * kSegmentUs}, MediaTime{kSegmentUs},
                               ovist_protocol::Bytes{s.bytes.size()}};
      out.push_back(std::move(s));
    }
    return out;
  }

  // `session_` is read at the time of the call, so a test that wants a new session must assign it
  // before `create`.
  jobs::JobSpec download_spec() const {
    return jobs::JobSpec(
        jobs::JobSpecKinds::SaveSession{session_, jobs::SessionSaveMethod(jobs::SessionSaveMethodKinds::Download{})});
  }
  // Returns once the job is accepted, not once it has ended. A refusal is recorded as a test
  // failure and yields a default job, so a test that expects a refusal calls `create_job`
  // directly.
  jobs::Job create() {
    auto created = wait(orch_clips::create_job(state(), download_spec(), jobs::Placement(jobs::PlacementKinds::Local{})));
    EXPECT_TRUE(created) << (created ? "" : created.error().to_api_error().message);
    return created ? *created : jobs::Job{};
  }

  fs::path exports() const { return data_dir() / "footage" / "exports"; }
  // The working folder lies inside the exports folder, so a leftover one also shows up in
  // `exported()`.
  fs::path working(const jobs::Job& job) const { return orch_clips::download_folder(exports(), job.id); }

  struct Run {
    std::vector<float> progress;
    std::optional<orch::JobCompletion> completion;
  };
  // Hands the state's messages to the handler until the job has left the `jobs` table, keeping
  // the job's progress reports and its completion as they came.
  Run run_to_end(const jobs::Job& job) {
    // The loop ends when handling a message has taken the job out of the table. A job that is not
    // in the table at the start gives an empty `Run`, with no progress and no completion.
    Run out;
    // The limit keeps a stuck download from hanging the test program. Passing it records a failure
    // and still returns what was collected, so callers check `completion` before using it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (state().jobs.contains(job.id)) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the download did not end";
        break;
      }
      // The short wait lets the loop look at the table and the deadline again even when no message
      // comes.
      auto message = next_message(std::chrono::milliseconds(50));
      if (!message) continue;
      // The progress and the completion are copied out before the message is moved into the
      // handler below; after the move these pointers would refer to moved-from contents.
      if (const auto* p = std::get_if<orch::messages::JobProgress>(&message->value); p && p->job_id == job.id)
        out.progress.push_back(p->progress);
      if (const auto* d = std::get_if<orch::messages::JobDone>(&message->value); d && d->completion.job_id == job.id)
        out.completion = d->completion;
      wait(orch::handle_message(state(), std::move(*message)));
    }
    return out;
  }
  std::optional<orch::OrchestratorMessage> next_message(std::chrono::milliseconds within) {
    // The receiver and the delay go in as parameters, which are kept in the coroutine's own frame,
    // and the lambda captures nothing that would have to outlive it.
    return wait([](ovist_runtime::mpsc::Receiver<orch::OrchestratorMessage>* rx,
                   std::chrono::milliseconds d) -> ovist_runtime::Task<std::optional<orch::OrchestratorMessage>> {
      auto got = co_await ovist_runtime::select(rx->recv(), ovist_runtime::time::sleep(d));
      // Index 0 means `recv` finished before the sleep. When the time runs out first, the caller
      // gets an empty optional.
      if (got.index() == 0) co_return std::move(std::get<0>(got));
      co_return std::nullopt;
    }(&*inbox_, within));
  }

  // Whether the job reports anything (only its end with `done_only`) within `within`; other
  // messages are handled.
  bool reports_within(const jobs::Job& job, std::chrono::milliseconds within, bool done_only = false) {
    // The job's own reports are taken from the inbox without reaching the handler, so after a true
    // result the job's end may never be handled. The tests use it to show silence, where nothing
    // of the job is lost.
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < deadline) {
      auto message = next_message(std::chrono::milliseconds(20));
      if (!message) continue;
      if (const auto* p = std::get_if<orch::messages::JobProgress>(&message->value); p && p->job_id == job.id) {
        if (!done_only) return true;
        // With `done_only` a progress report is dropped and the wait goes on, since reports sent
        // before a cancel may still be queued.
        continue;
      }
      if (const auto* d = std::get_if<orch::messages::JobDone>(&message->value); d && d->completion.job_id == job.id)
        return true;
      wait(orch::handle_message(state(), std::move(*message)));
    }
    return false;
  }

  jobs::JobState stored(const jobs::Job& job) {
    // Reads the row from the library rather than the state's table, so it shows what was saved.
    // The outer check covers a failed query, the inner one a job that is not stored.
    auto row = wait(library::jobs::get_job(lib(), job.id));
    EXPECT_TRUE(row && *row);
    return row && *row ? (*row)->state : jobs::JobState{};
  }
  std::string failure(const jobs::Job& job) {
    const auto state = stored(job);
    const auto* failed = state.get<jobs::JobStateKinds::Failed>();
    // A job in another state fails the check with that state printed as JSON, and the empty string
    // returned then makes the caller's comparison fail too.
    EXPECT_TRUE(failed) << ovist_protocol::json::to_json(state);
    return failed ? failed->error : std::string();
  }
  // The seqs of the segment requests the stand-in saw, in arrival order.
  std::vector<std::string> asked_segments() {
    std::vector<std::string> out;
    for (const auto& r : cloud_.requests(kSegmentRoute)) out.push_back(r.params.at("seq"));
    return out;
  }
  // What the exports folder holds.
  std::vector<std::string> exported() {
    std::vector<std::string> out;
    std::error_code ec;
    // With the error code a missing exports folder gives an empty list instead of an exception.
    // The names are sorted because directory order is unspecified.
    for (const auto& e : fs::directory_iterator(exports(), ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  CloudStandIn cloud_;
  // Kept as a member so that a test can read the backend's job log after the run, and so that
  // several states can share it.
  std::shared_ptr<media::simulated::SimulatedBackend> sim_ =
      std::make_shared<media::simulated::SimulatedBackend>(20.0, &rt_.blocking());
  SessionId session_ = SessionId::generate();
};

TEST_F(SessionDownloadTest, FourSegmentsBecomeOneExportWithProgressThroughTheDownloadAndTheCut) {
  // Starting at 20 s rather than zero shows that the cut uses the listed times and not offsets
  // from the first segment.
  auto given = segments(4, 0, 10 * kSegmentUs);
  given[2].sha256 = std::optional<std::string>();  // no header: taken without a comparison
  std::string whole;
  for (const auto& s : given) whole += s.bytes;
  cloud_.set_cloud_segments(session_.to_string(), given);

  const auto job = create();
  EXPECT_TRUE(job.state.is<jobs::JobStateKinds::Queued>());
  const auto run = run_to_end(job);

  // Five reports belong to the download, one at the start and one after each segment, and at least
  // one more must come from the cut.
  ASSERT_GE(run.progress.size(), 6u);
  const std::vector<float> downloads(run.progress.begin(), run.progress.begin() + 5);
  // The download fills the first nine tenths: after `k` of 4 segments the progress is 0.9 * k / 4,
  // so 0.225 after one and 0.9 after four. The cut takes the rest up to 1.0.
  const std::vector<float> expected{0.0F, 0.225F, 0.45F, 0.675F, 0.9F};
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(downloads[i], expected[i], 1e-6) << i;
  for (std::size_t i = 5; i < run.progress.size(); ++i) {
    EXPECT_GE(run.progress[i], run.progress[i - 1]);
    EXPECT_LE(run.progress[i], 1.0F);
  }
  EXPECT_FLOAT_EQ(run.progress.back(), 1.0F);

  ASSERT_TRUE(run.completion);
  ASSERT_TRUE(run.completion->outcome) << run.completion->outcome.error().display();
  const auto* made = std::get_if<media::JobOutputs::Export>(&*run.completion->outcome);
  ASSERT_TRUE(made);
  // The simulated backend names its cuts ".sim"; the real one writes ".mp4".
  EXPECT_EQ(made->path, exports() / fmt::format("session-{}.sim", job.id.to_string()));
  EXPECT_EQ(made->size, whole.size());
  // The simulated export is the segments' bytes joined in order, so equality proves that each
  // arrived whole, once and in its place.
  EXPECT_EQ(read_all(made->path), whole);
  const auto done = stored(job);
  ASSERT_TRUE(done.is<jobs::JobStateKinds::Done>()) << ovist_protocol::json::to_json(done);
  EXPECT_EQ(done.get<jobs::JobStateKinds::Done>()->output, made->path.string());

  EXPECT_FALSE(fs::exists(working(job)));
  EXPECT_EQ(asked_segments(), (std::vector<std::string>{"0", "1", "2", "3"}));
  const auto lists = cloud_.requests(kListRoute);
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0].path, fmt::format("/v1/sessions/{}/segments", session_.to_string()));
  EXPECT_TRUE(lists[0].header("authorization").value_or("").starts_with("Bearer "));
  // The cut covers the listed span, from the first segment's start to the sealed edge.
  std::vector<std::string> noted;
  {
    // The log is copied under the backend's mutex, and the checks then run on the copy without
    // holding the lock.
    std::lock_guard lock(sim_->state()->m);
    noted = sim_->state()->job_log;
  }
  ASSERT_FALSE(noted.empty());
  // In numbers the span is [20000000, 28000000]: the last of the four segments starts at 26 s and
  // lasts 2 s.
  EXPECT_NE(noted.back().find(fmt::format("CutFromSegments [{}, {}]", 10 * kSegmentUs, 14 * kSegmentUs)),
            std::string::npos)
      << noted.back();
}

TEST_F(SessionDownloadTest, EachFailureEndsTheJobWithItsTextAsksForNoLaterSegmentAndLeavesNoFolder) {
  const std::string prefix = "session media: Halvane Cloud: ";
  struct Case {
    std::string name;
    std::function<void(std::vector<CloudStandIn::CloudSegment>&, std::optional<std::string>&)> arrange;
    std::string error;  // the whole text, or its beginning when `starts`
    bool starts = false;
    std::vector<std::string> asked;
  };
  // `asked` shows where each download stopped: with a wrong checksum on segment 1, segments 0 and
  // 1 are requested and 2 and 3 are not. The swapped list reads 0, 2, 1, 3 and ends after 2 is
  // fetched. The texts marked `true` go on with details that are not compared.
  const std::vector<Case> cases = {
      {"an empty list", [](auto& s, auto&) { s.clear(); },
       "job input is invalid: the session has no segments in the cloud", false, {}},
      {"a wrong checksum", [](auto& s, auto&) { s[1].sha256 = std::optional<std::string>(std::string(64, '0')); },
       prefix + "downloaded media does not match its checksum", false, {"0", "1"}},
      {"the right digest in upper case",
       [](auto& s, auto&) {
         // The digest itself is right and only its letters are raised, which pins the comparison
         // as case-sensitive.
         auto upper = checksum::sha256_hex(s[0].bytes);
         for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         s[0].sha256 = std::optional<std::string>(upper);
       },
       prefix + "downloaded media does not match its checksum", false, {"0"}},
      {"a body past its listed size",
       [](auto& s, auto&) {
         // Adds 4 MiB after `segments` has fixed the listed size, so the body runs far past it.
         s[1].bytes.append(std::size_t{4} << 20, 'x');
         s[1].sha256.reset();
       },
       prefix + "Halvane Cloud is unreachable: the download runs past the segment's listed size of ", true,
       {"0", "1"}},
      {"a list that is no list of segments", [](auto&, auto& list) { list = R"({"segments":[]})"; },
       prefix + "Halvane Cloud is unreachable: cannot read the reply: ", true, {}},
      {"a list out of the index's order", [](auto& s, auto&) { std::swap(s[1].info.seq, s[2].info.seq); },
       "session media: ", true, {"0", "2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new session for each case keeps its segments apart from those of the cases before it.
    session_ = SessionId::generate();
    auto given = segments(4);
    std::optional<std::string> list;
    c.arrange(given, list);
    cloud_.set_cloud_segments(session_.to_string(), given, list);
    const auto before = cloud_.requests(kSegmentRoute).size();
    const auto job = create();
    const auto run = run_to_end(job);
    ASSERT_TRUE(run.completion);
    ASSERT_FALSE(run.completion->outcome);
    const auto text = failure(job);
    if (c.starts) EXPECT_TRUE(text.starts_with(c.error)) << text;
    else EXPECT_EQ(text, c.error);
    // The message sent at the job's end and the row in the library must carry the same text.
    EXPECT_EQ(run.completion->outcome.error().display(), text);
    std::vector<std::string> asked;
    const auto seen = cloud_.requests(kSegmentRoute);
    for (std::size_t i = before; i < seen.size(); ++i) asked.push_back(seen[i].params.at("seq"));
    EXPECT_EQ(asked, c.asked);
    // Empty means neither a working folder nor a partial export is left, from this case or an
    // earlier one.
    EXPECT_EQ(exported(), std::vector<std::string>{});
  }
}

TEST_F(SessionDownloadTest, TheCloudsRefusalsAndACutBodyFailTheJob) {
  cloud_.set_cloud_segments(session_.to_string(), segments(2));
  // The fault applies once, so the second job below gets its list and reaches the segments.
  cloud_.fault(std::string(kListRoute),
               StandInFault{.reply = StandInResponse::api_error(503, "unavailable", "the cloud is busy"), .times = 1});
  auto job = create();
  run_to_end(job);
  EXPECT_EQ(failure(job), "session media: Halvane Cloud: Halvane Cloud answered " +
                              ovist_protocol::api::status_text(503) + ": the cloud is busy");
  EXPECT_TRUE(asked_segments().empty());

  // The first segment is over 1000 bytes long, so a body cut after 100 ends well short of it.
  cloud_.fault(std::string(kSegmentRoute), StandInFault{.cut_after = 100, .times = 1});
  job = create();
  run_to_end(job);
  EXPECT_TRUE(failure(job).starts_with("session media: Halvane Cloud: Halvane Cloud is unreachable: ")) << failure(job);
  // A single "0" over both jobs shows that the cut body was not requested again and segment 1 was
  // never reached.
  EXPECT_EQ(asked_segments(), std::vector<std::string>{"0"});
  EXPECT_EQ(exported(), std::vector<std::string>{});
}

TEST_F(SessionDownloadTest, TheDownloadWaitsForAJobPermitBeforeItAsksTheCloud) {
  cloud_.set_cloud_segments(session_.to_string(), segments(1));
  // Every permit of the lane is taken.
  std::vector<ovist_runtime::sync::SemaphorePermit> permits;
  // Acquiring only while a permit is free keeps `wait` from blocking. The vector owns the permits,
  // so the lane stays full until it is cleared.
  while (state().job_permits->available(orch::clips::ClipJobKind::export_) > 0)
    permits.push_back(wait(state().job_permits->acquire(orch::clips::ClipJobKind::export_)));
  ASSERT_FALSE(permits.empty());
  const auto job = create();
  // Queued, announced and entered in the table, its working folder made, nothing asked yet.
  EXPECT_TRUE(job.state.is<jobs::JobStateKinds::Queued>());
  EXPECT_TRUE(state().jobs.contains(job.id));
  EXPECT_TRUE(fs::is_directory(working(job)));
  EXPECT_FALSE(reports_within(job, std::chrono::milliseconds(300)));
  EXPECT_TRUE(cloud_.requests(kListRoute).empty());

  // Destroying the permits frees the lane, and the queued download can start.
  permits.clear();
  const auto run = run_to_end(job);
  ASSERT_TRUE(run.completion && run.completion->outcome);
  EXPECT_EQ(cloud_.requests(kListRoute).size(), 1u);
  EXPECT_FALSE(fs::exists(working(job)));
}

TEST_F(SessionDownloadTest, CancellingADownloadRemovesItsWorkingFolder) {
  cloud_.set_cloud_segments(session_.to_string(), segments(3));
  // The segments' bodies come slowly, so the cancel finds the first one being written.
  cloud_.fault(std::string(kSegmentRoute),
               StandInFault{.trickle = 50, .trickle_every = std::chrono::milliseconds(100)});
  const auto job = create();
  ASSERT_TRUE(cloud_.wait_requests(kSegmentRoute, 1, std::chrono::seconds(20)));
  const auto first = ovist_engine::store::segment_file(working(job), ovist_engine::SegmentKey{session_, ovist_protocol::SegmentSeq{0}});
  ASSERT_TRUE(eventually_holds([&] { return fs::exists(first) && fs::file_size(first) > 0; }));

  auto cancelled = wait(orch_clips::cancel_job(state(), state(), state(), job.id));
  ASSERT_TRUE(cancelled) << cancelled.error().to_api_error().message;
  EXPECT_TRUE(cancelled->state.is<jobs::JobStateKinds::Cancelled>());
  // Checked without waiting: the folder must be gone by the time `cancel_job` returns.
  EXPECT_FALSE(fs::exists(working(job)));
  EXPECT_FALSE(state().jobs.contains(job.id));
  // The aborted task sends no end, and the exchange it left cannot write the folder again.
  EXPECT_FALSE(reports_within(job, std::chrono::milliseconds(300), true));
  EXPECT_FALSE(fs::exists(working(job)));
  EXPECT_EQ(cloud_.requests(kSegmentRoute).size(), 1u);
}

TEST_F(SessionDownloadTest, AStartRemovesOnlyTheWorkingFoldersOfItsOwnStoredDownloads) {
  CapturedLog log;
  // A download of this recorder that a stop interrupted: its job is stored.
  jobs::Job ours;
  // The job is written straight into the library and its folder made by hand, so no task is
  // running for it, as after a restart.
  ours.id = ovist_protocol::JobId::generate();
  ours.spec = download_spec();
  ours.state = jobs::JobState(jobs::JobStateKinds::Failed{"interrupted"});
  ours.created_at = ours.updated_at = ovist_protocol::now_ms();
  ASSERT_TRUE(wait(library::jobs::insert_job(lib(), ours)));
  const auto stale = working(ours);
  fs::create_directories(stale / session_.to_string());
  std::ofstream(stale / session_.to_string() / "00000000.mp4") << "left";
  // Another recorder's download under way in a shared library folder: no job here names it.
  const auto theirs = orch_clips::download_folder(exports(), ovist_protocol::JobId::generate());
  fs::create_directories(theirs / session_.to_string());
  std::ofstream(theirs / session_.to_string() / "00000000.mp4") << "theirs";
  // A link of a working folder's name is nobody's folder, whatever job it names.
  const auto outside = data_dir() / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "keep.mp4") << "keep";
  // The copy has the same download spec and a stored row of its own, so being a link is the only
  // thing that keeps it from removal.
  jobs::Job linked = ours;
  linked.id = ovist_protocol::JobId::generate();
  ASSERT_TRUE(wait(library::jobs::insert_job(lib(), linked)));
  fs::create_directory_symlink(outside, working(linked));
  // This name has the working folder's prefix but no job id after it, and the next one is an
  // ordinary export. Both must stay.
  fs::create_directories(exports() / ".download-not-a-job");
  std::ofstream(exports() / "session-kept.mp4") << "kept";

  wait(orch_clips::clear_stale_downloads(state()));

  EXPECT_FALSE(fs::exists(stale));
  EXPECT_EQ(slurp(theirs / session_.to_string() / "00000000.mp4"), "theirs");
  EXPECT_TRUE(fs::is_symlink(working(linked)));
  EXPECT_EQ(slurp(outside / "keep.mp4"), "keep");
  EXPECT_TRUE(fs::exists(exports() / ".download-not-a-job"));
  EXPECT_TRUE(fs::exists(exports() / "session-kept.mp4"));
  EXPECT_EQ(log.matching({"keeping a session download's working folder that no job of this recorder names",
                          theirs.string()}).size(),
            1u);
}

// The working folder is made only once its job is stored, so a stop between the two leaves no
// folder that no stored job names (kept and logged by every start); a folder that cannot be made
// fails the stored job with its error.
TEST_F(SessionDownloadTest, TheWorkingFolderIsMadeOnlyOnceItsJobIsStored) {
  // Intercepts the making of a working folder and counts the stored jobs at that very moment.
  // `jobs_seen` stays empty if no such folder is made, so comparing it with a number also proves
  // that the call came through here.
  class WorkingFolderOps final : public ForwardingOps {
   public:
    explicit WorkingFolderOps(fs::path db, bool refuse) : db_(std::move(db)), refuse_(refuse) {}
    R<void> create_directory(const Path& p, mode_t m) override {
      // Other folders are passed on untouched, so the refusal hits nothing but the working folder.
      if (!p.filename().string().starts_with(".download-")) return real_.create_directory(p, m);
      RawDb raw(db_);
      jobs_seen = raw.one("SELECT COUNT(*) FROM jobs").value_or("");
      if (refuse_) return std::unexpected(ovist_runtime::files::IoError::from_errno(EACCES));
      return real_.create_directory(p, m);
    }
    std::string jobs_seen;

   private:
    fs::path db_;
    bool refuse_;
  };
  cloud_.set_cloud_segments(session_.to_string(), segments(1));
  auto ops = std::make_shared<WorkingFolderOps>(db_path(), false);
  use(sim_, ops);
  const auto job = create();
  EXPECT_EQ(ops->jobs_seen, "1") << "the job is stored before its working folder is made";
  run_to_end(job);

  auto refusing = std::make_shared<WorkingFolderOps>(db_path(), true);
  use(sim_, refusing);
  auto created = wait(orch_clips::create_job(state(), download_spec(), jobs::Placement(jobs::PlacementKinds::Local{})));
  ASSERT_FALSE(created);
  // The library outlives the rebuilt state: the first job's row is still there, and the new job's
  // row makes two before the folder is refused.
  EXPECT_EQ(refusing->jobs_seen, "2");
  auto listed = wait(library::jobs::list_jobs(lib()));
  ASSERT_TRUE(listed);
  // A refused `create_job` returns no job, so the failed one is found as the row whose id is not
  // the first job's.
  const auto failed = std::find_if(listed->begin(), listed->end(), [&](const jobs::Job& j) { return j.id != job.id; });
  ASSERT_NE(failed, listed->end());
  EXPECT_EQ(failure(*failed), created.error().text);
  EXPECT_NE(created.error().text.find(".download-" + failed->id.to_string()), std::string::npos) << created.error().text;
}

TEST_F(SessionDownloadTest, ASegmentFileThatCannotBeWrittenOrFlushedFailsTheJobNamingIt) {
  namespace ft = ovist_runtime::files::testing;
  // Writing and flushing are separate steps that can each fail; both must end the job with the
  // same text naming the file.
  for (const auto op : {ft::Op::write, ft::Op::sync}) {
    SCOPED_TRACE(ft::op_name(op));
    use(sim_, std::make_shared<ft::FaultyFileOps>(op, 1));
    session_ = SessionId::generate();
    cloud_.set_cloud_segments(session_.to_string(), segments(2));
    const auto before = cloud_.requests(kSegmentRoute).size();
    const auto job = create();
    run_to_end(job);
    // Only the path is worked out here, to compare with the message; the file's folder is gone by
    // now.
    const auto file =
        ovist_engine::store::segment_file(working(job), ovist_engine::SegmentKey{session_, ovist_protocol::SegmentSeq{0}});
    EXPECT_EQ(failure(job), fmt::format("session media: Halvane Cloud: i/o on {}: {}", file.string(),
                                        ovist_runtime::files::IoError::from_errno(EIO).message));
    // One more request than before: the failure on segment 0 stops the download before segment 1
    // is asked for.
    EXPECT_EQ(cloud_.requests(kSegmentRoute).size(), before + 1);
    EXPECT_FALSE(fs::exists(working(job)));
  }
}

TEST_F(SessionDownloadTest, RealSegmentsBecomeOneMp4OverTheWholeSpanThatDecodesCleanly) {
  const auto made_dir = data_dir() / "gst-footage";
  ASSERT_TRUE(make_segments(made_dir, 4)) << "gst-launch-1.0 could not make the footage";
  std::vector<CloudStandIn::CloudSegment> given;
  for (std::uint32_t seq = 0; seq < 4; ++seq) {
    CloudStandIn::CloudSegment s;
    // Footage files are named by an eight-digit number, so segment 2 is read from "00000002.mp4".
    s.bytes = read_all(made_dir / fmt::format("{:08d}.mp4", seq));
    s.info = pl::SegmentInfo{session_, ovist_protocol::SegmentSeq{seq}, sec(2.0 * seq), sec(2.0),
                             ovist_protocol::Bytes{s.bytes.size()}};
    given.push_back(std::move(s));
  }
  cloud_.set_cloud_segments(session_.to_string(), given);
  // From here the cut is done by GStreamer instead of the simulated backend, so the export is a
  // real file that the ffmpeg tools can open.
  use(std::make_shared<media::gst::GstBackend>(media::gst::GstFacts{}, std::make_shared<JobsOnly>(), rt_.blocking()));

  const auto job = create();
  const auto run = run_to_end(job);
  ASSERT_TRUE(run.completion);
  ASSERT_TRUE(run.completion->outcome) << run.completion->outcome.error().display();
  const auto* made = std::get_if<media::JobOutputs::Export>(&*run.completion->outcome);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->path, exports() / fmt::format("session-{}.mp4", job.id.to_string()));
  EXPECT_EQ(made->size, fs::file_size(made->path));
  EXPECT_FALSE(fs::exists(working(job)));
  // Only the range is checked, since the number and spacing of the real cut's reports are not
  // fixed here.
  for (float p : run.progress) EXPECT_TRUE(p >= 0.0F && p <= 1.0F) << p;

  const auto file = made->path.string();
  // One codec name is printed per stream, so this pins both the number of streams and their order,
  // video before audio.
  EXPECT_EQ(run_command("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" + file + "'"), "h264\naac\n");
  const auto seconds =
      std::stod(run_command("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + file + "'"));
  // Four segments of 2 s make 8 s; the tolerance allows for streams that do not end exactly on the
  // edge.
  EXPECT_NEAR(seconds, 8.0, 0.15);
  // Decodes the whole file and throws the frames away. Only errors are printed, and stderr is
  // joined to the captured output, so an empty string means none were reported.
  EXPECT_EQ(run_command("ffmpeg -v error -i '" + file + "' -f null - 2>&1"), "");
}

}  // namespace
}  // namespace ovist_recorder::testing
