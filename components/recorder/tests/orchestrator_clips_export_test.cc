// Export and export-sequence jobs created through createJob over a fake capture and the
// simulated backend: what a job holds while it runs, and what a refused sequence gives back.
#include <gtest/gtest.h>

#include "orchestrator_clips_cut_support.h"
#include "recorder/library/clips.h"
#include "orchestrator_seams.h"

namespace ovist_recorder::testing {
namespace {

namespace orch_clips = orch::clips;
using Sequence = jobs::JobSpecKinds::ExportSequence;
using SessionPiece = jobs::ExportPieceKinds::Session;
using ClipPiece = jobs::ExportPieceKinds::Clip;

// These tests create jobs through create_job with real leases on a captured session's index, then
// read the outcome back from three places: the jobs table, the event subscription and the lease
// count of that index.
class ClipExportTest : public FakeCaptureTest {
 protected:
  static jobs::Placement local() { return jobs::Placement(jobs::PlacementKinds::Local{}); }
  // Takes seconds on the session's own timeline, so session_piece(session, 4, 6) asks for the span
  // from 4 s to 6 s. The last member stays empty.
  static jobs::ExportPiece session_piece(const SessionId& id, double from, double to) {
    return jobs::ExportPiece(SessionPiece{id, pl::MediaRange{secs(from), secs(to)}, std::nullopt});
  }
  // Reads the row instead of j.state, because the Job a test holds is a snapshot from creation and
  // does not follow the job as it runs. Only its id is used.
  std::string stored_state(const jobs::Job& j) {
    return one("SELECT json_extract(state, '$.type') FROM jobs WHERE id = '" + j.id.to_string() + "'");
  }
  // Runs the state's messages until the job is stored done or failed.
  bool finished(const jobs::Job& j) {
    // A failed job also ends the wait with true, so a caller must still check that the stored
    // state is "done". A cancelled job does not count as an end here.
    return pump_until([&] {
      const auto s = stored_state(j);
      return s == "done" || s == "failed";
    });
  }
};

TEST_F(ClipExportTest, AThirdPieceThatFailsReleasesTheLeasesOfTheFirstTwoAndStoresNothing) {
  const auto session = begin_capture(false);
  seal_span(session, secs(0), secs(8));
  const auto unknown = ClipId::generate();
  auto sub = events_.subscribe();
  // The order matters: two valid pieces inside the sealed 0 to 8 s come first, so leases have been
  // taken by the time the third piece fails on a clip id that was never stored.
  const Sequence spec{{session_piece(session, 0, 2), session_piece(session, 4, 6),
                       jobs::ExportPiece(ClipPiece{unknown, std::nullopt, {}})},
                      {}};
  auto answer = wait(orch_clips::create_job(*state_, jobs::JobSpec(spec), local()));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().to_api_error().message, "clip " + unknown.to_string() + " does not exist");
  EXPECT_EQ(indexes_.at(session)->lease_count(), 0u);
  EXPECT_EQ(one("SELECT count(*) FROM jobs"), "0");
  EXPECT_TRUE(drain(sub).empty());
}

TEST_F(ClipExportTest, ASequenceHoldsOneLeaseAPieceWhileItRunsAndEndsDoneInTheExportsFolder) {
  // The backend twin: the test finishes the job.
  state_ = loose_state();
  state_->settings.capture.segment = secs(2);
  store_ = std::make_shared<ovist_engine::store::FolderSegmentStore>(footage() / "sessions");
  const auto session = begin_capture(false);
  seal_span(session, secs(0), secs(8));
  auto sub = events_.subscribe();
  auto created = wait(orch_clips::create_job(
      *state_, jobs::JobSpec(Sequence{{session_piece(session, 0, 2), session_piece(session, 4, 6)}, {}}), local()));
  ASSERT_TRUE(created) << created.error().text;
  EXPECT_TRUE(created->state.is<jobs::JobStateKinds::Queued>());
  EXPECT_EQ(stored_state(*created), "queued");
  // Both pieces come from one session and still count as two leases: they are held per piece, not
  // per session.
  EXPECT_EQ(indexes_.at(session)->lease_count(), 2u);
  ASSERT_TRUE(eventually_holds([&] { return backend_->jobs_waiting() == 1; }));
  auto running = backend_->take_job();
  ASSERT_TRUE(running && running->request.job);
  const auto* work = std::get_if<media::MediaJobs::MakeExportSequence>(&*running->request.job);
  ASSERT_TRUE(work);
  EXPECT_EQ(work->pieces.size(), 2u);
  // The job is given a path without an extension. The finished output below adds ".mp4" to it, so
  // the two strings differ on purpose.
  const auto output =
      orch::volume_upkeep::record_volume_root(*state_, *state_, *state_) / "exports" / ("sequence-" + created->id.to_string());
  EXPECT_EQ(work->output, output);
  std::filesystem::create_directories(output.parent_path());
  std::ofstream(output.string() + ".mp4") << "export";
  (void)running->finish.send(media::JobOutput(media::JobOutputs::Export{output.string() + ".mp4", 6}));
  // The twin's copy of the request holds the leases too.
  running.reset();
  // The twin's copy has to be dropped before this point. While it lives it keeps both leases, and
  // the count below could not reach 0.
  ASSERT_TRUE(finished(*created));
  EXPECT_EQ(stored_state(*created), "done");
  EXPECT_EQ(indexes_.at(session)->lease_count(), 0u);
}

TEST_F(ClipExportTest, AnExportOfAReadyClipRunsOnItsFileAndIsStoredDone) {
  const auto session = begin_capture(false);
  seal_span(session, secs(0), secs(8));
  auto clip = make_clip(session);
  // The clip covers 2 s to 6 s of the session, so it is 4 s long. The export range of 1 s to 3 s
  // further down is measured from the clip's start; read as session time it would begin before the
  // clip does.
  clip.range = pl::MediaRange{secs(2), secs(6)};
  ok(library::clips::insert_clip(lib(), clip));
  const auto file = footage() / "clips" / "ready.mp4";
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << "clip";
  ok(library::clips::set_clip_file(lib(), clip.id, file));
  auto created = wait(orch_clips::create_job(
      *state_, jobs::JobSpec(jobs::JobSpecKinds::Export{clip.id, {}, {pl::MediaRange{secs(1), secs(3)}}, {}}),
      local()));
  ASSERT_TRUE(created) << created.error().text;
  // Nothing is taken from the backend by hand in this test: pumping the messages is enough for the
  // job to reach its end.
  ASSERT_TRUE(finished(*created));
  EXPECT_EQ(stored_state(*created), "done");
  const auto output = one("SELECT json_extract(state, '$.output') FROM jobs WHERE id = '" + created->id.to_string() + "'");
  const auto exports = orch::volume_upkeep::record_volume_root(*state_, *state_, *state_) / "exports";
  EXPECT_EQ(std::filesystem::path(output).parent_path(), exports);
  EXPECT_TRUE(std::filesystem::exists(output)) << output;
}

}  // namespace
}  // namespace ovist_recorder::testing
