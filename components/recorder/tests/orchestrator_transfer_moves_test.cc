// Moving a clip's footage between two volume folders of this PC: the events before the reply,
// the progress that is published, the order in which the copies appear, the switch, and the
// failures that leave the source as it was. Real folders and library, the file seam watched.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>

#include "orchestrator_transfer_support.h"
#include "orchestrator_seams.h"
#include "orchestrator/derivative_runs/runs.h"
#include "support/faulty_file_ops.h"

namespace ovist_recorder::testing {
namespace {

namespace fs = std::filesystem;
using Ev = st::DaemonEventKinds;

// Each test moves a clip from volume A to volume B, or hands an outcome straight to the transfer
// code, then checks three records of it: the events, the library rows and the files on both
// volumes. A move runs in two steps, as move() returns with the reply and finish_transfers() then
// takes it to its end, so a test can change the library or read events in between. published()
// hands out an event once, which is why tests call it and drop the result before the part they
// measure. Tests that need another file seam set files_ before rebuild() and refresh().
class TransferMoveTest : public TransferStateTest {
 protected:
  fs::path on_b(const std::string& folder, const std::string& name) { return data_dir() / "B" / folder / name; }
  // What the source volume holds of the clip, to compare after a failure.
  std::map<std::string, std::string> source() { return files_below(data_dir() / "A"); }
  // The snapshot has to be taken before the move. Comparing the whole map catches a file added to
  // A as well as one lost, and the single placement shows that the copying entry for B was taken
  // out again.
  void expect_source_kept(const pl::Clip& clip, const std::map<std::string, std::string>& before) {
    EXPECT_EQ(source(), before);
    const auto now = row(clip.id);
    ASSERT_EQ(now.clip.placements.size(), 1u);
    EXPECT_EQ(now.clip.placements[0].location, on(a_));
    EXPECT_EQ(now.clip.placements[0].state, pl::PlacementState::present);
    EXPECT_TRUE(now.file && fs::exists(*now.file));
  }
  // Clips and thumbnails are checked as whole folders, so this holds only while no other clip has
  // files on B. The derivative folder is looked up for this clip alone.
  void expect_nothing_on_b(const pl::Clip& clip) {
    EXPECT_TRUE(part_names(data_dir() / "B").empty());
    for (const auto& folder : {"clips", "thumbnails"}) EXPECT_TRUE(files_below(data_dir() / "B" / folder).empty()) << folder;
    EXPECT_FALSE(fs::exists(derivatives::clip_folder(data_dir() / "B", clip.id)));
  }
};

TEST_F(TransferMoveTest, AMovedClipLivesOnTheOtherVolumeAndTheOldCopyGoes) {
  const auto clip = footage_clip();
  const auto before = row(clip.id);
  const auto video = slurp(*before.file);
  (void)published();

  const auto transfer = move(clip, b_);
  EXPECT_TRUE(transfer.state.is<pl::TransferQueued>());
  EXPECT_EQ(transfer.from, on(a_));
  EXPECT_EQ(transfer.to, on(b_));
  EXPECT_EQ(transfer.bytes, video.size());
  // Both events were out before the reply: the copy being made, then the transfer.
  const auto first = published();
  // The list is read before finish_transfers() runs, so what it holds was sent by the start of the
  // move and not by its end. It also takes the queued event out of the way of the state count
  // further down.
  ASSERT_EQ(tags(first), (std::vector<std::string>{"clipUpdated", "transferUpdated"}));
  const auto* copying = pl::find_placement(first[0].get<Ev::ClipUpdated>()->clip, on(b_));
  ASSERT_NE(copying, nullptr);
  EXPECT_EQ(copying->state, pl::PlacementState::copying);
  EXPECT_EQ(first[1].get<Ev::TransferUpdated>()->transfer, transfer);

  finish_transfers();
  // The video's new name is built from the clip and the transfer id, while the thumbnail keeps its
  // old file name on the new volume.
  const auto final_video = on_b("clips", orch::transfers::transfer_file_name(clip.id, transfer.id, "mp4"));
  const auto final_thumbnail = on_b("thumbnails", before.thumbnail->filename().string());
  const auto final_derivatives = derivatives::clip_folder(data_dir() / "B", clip.id);
  // Thumbnail, derivative folder, and the video's final name last.
  std::vector<fs::path> placed;
  for (const auto& [from, to] : watched_->renames()) placed.push_back(to);
  // Guards the end() - 3 below, which would point before the start of a shorter list. Only the
  // last three renames are compared, because the watched operations may have recorded others
  // earlier.
  ASSERT_GE(placed.size(), 3u);
  EXPECT_EQ(std::vector(placed.end() - 3, placed.end()), (std::vector{final_thumbnail, final_derivatives, final_video}));
  EXPECT_EQ(slurp(final_video), video);
  EXPECT_EQ(slurp(final_derivatives / "strips" / "0.jpg"), "strip");

  const auto after = row(clip.id);
  EXPECT_EQ(after.file, final_video);
  EXPECT_EQ(after.thumbnail, final_thumbnail);
  ASSERT_EQ(after.clip.placements.size(), 1u);
  EXPECT_EQ(after.clip.placements[0].location, on(b_));
  EXPECT_EQ(after.clip.placements[0].state, pl::PlacementState::present);
  EXPECT_EQ(after.clip.placements[0].checksum, clip.placements[0].checksum);
  EXPECT_FALSE(fs::exists(*before.file));
  EXPECT_FALSE(fs::exists(*before.thumbnail));
  // Polled, unlike the video and the thumbnail above, because the old derivative folder is removed
  // without the move's outcome waiting for it.
  EXPECT_TRUE(eventually_holds([&] { return !fs::exists(derivatives::clip_folder(data_dir() / "A", clip.id)); }));
  EXPECT_TRUE(stored(transfer.id).state.is<pl::TransferDone>());
  EXPECT_TRUE(part_names(data_dir()).empty());

  std::vector<std::string> states;
  for (const auto& e : published())
    if (const auto* t = e.get<Ev::TransferUpdated>()) states.emplace_back(t->transfer.state.tag());
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.back(), "done");
  // All but the last state must be running: with running, running, done the size is 3 and the
  // count 2. A move that published no progress passes too, with 1 state and a count of 0.
  EXPECT_EQ(std::count(states.begin(), states.end(), "running"), static_cast<long>(states.size() - 1));
}

TEST_F(TransferMoveTest, TheOldCopyIsDeletedOnTheBlockingPool) {
  auto seam = std::make_shared<HeldRemoveOps>(std::chrono::milliseconds(0));
  files_ = seam;
  rebuild();
  refresh();
  const auto clip = footage_clip();
  const auto old_file = *row(clip.id).file;
  // The removal can be watched only once the old path is known, so this comes after the clip is
  // made and before the move. The hold lasts 0 ms, as the test needs just the thread the removal
  // ran on.
  seam->hold_remove_of(old_file);
  (void)move(clip, b_);
  finish_transfers();
  EXPECT_FALSE(fs::exists(old_file));
  // An empty value would mean that the old file's removal never reached this seam, so it is ruled
  // out before the thread is compared.
  ASSERT_TRUE(seam->held_on().has_value());
  EXPECT_EQ(*seam->held_on(), pool_thread());
}

TEST_F(TransferMoveTest, TheOldDerivativesFolderGoesOnTheBlockingPoolWithoutHoldingTheOutcome) {
  namespace ft = ovist_runtime::files::testing;
  auto seam = std::make_shared<ft::FaultyFileOps>();
  files_ = seam;
  rebuild();
  refresh();
  const auto clip = footage_clip();
  const auto old_derivatives = derivatives::clip_folder(data_dir() / "A", clip.id);
  ASSERT_TRUE(fs::exists(old_derivatives));
  // The stall is tied to this one folder. If the outcome waited for the folder's removal,
  // finish_transfers() could not return while the removal is still counted as stalled.
  seam->stall(ft::Op::remove_folder, std::chrono::seconds(5), old_derivatives);
  const auto transfer = move(clip, b_);
  finish_transfers();
  // The move ended while the disk still stalls on the old folder.
  EXPECT_EQ(seam->stalled(), 1);
  EXPECT_TRUE(stored(transfer.id).state.is<pl::TransferDone>());
  seam->release();
  EXPECT_TRUE(eventually_holds([&] { return !fs::exists(old_derivatives); }));
}

// A just-saved clip's derivatives are still being made when it moves: the run is asked to stop,
// but its work goes on writing into the old folder until it ends, so that folder goes only then.
TEST_F(TransferMoveTest, TheOldDerivativesFolderGoesOnlyOnceTheRunWritingIntoItHasEnded) {
  const auto clip = footage_clip();
  const auto old_derivatives = derivatives::clip_folder(data_dir() / "A", clip.id);
  orch::derivative_runs::start_clip_derivatives(state(), state(), state(), clip, *row(clip.id).file);
  // The run must have reached the backend before the move starts; otherwise there would be no work
  // under way that the move has to ask to stop.
  ASSERT_TRUE(eventually_holds([&] { return backend_->jobs_waiting() == 1; }));
  (void)move(clip, b_);
  finish_transfers();
  auto run = backend_->take_job();
  ASSERT_TRUE(run);
  EXPECT_EQ(run->request.output, old_derivatives);
  ASSERT_TRUE(run->request.cancel);
  EXPECT_TRUE(run->request.cancel->load());
  // What the stopping work still writes.
  fs::create_directories(old_derivatives / "storyboard");
  // The temporary stream closes at the end of this statement, so the late file is written before
  // the run reports its end. Had the folder been removed too early, these writes would have made
  // it anew and the check below would find it still there.
  std::ofstream(old_derivatives / "storyboard" / "0.jpg") << "late";
  (void)run->finish.send(std::unexpected(media::MediaError{media::MediaError::Kind::cancelled, "cancelled"}));
  ASSERT_TRUE(pump([&] { return !state().derivatives.ending; }));
  EXPECT_TRUE(eventually_holds([&] { return !fs::exists(old_derivatives); }));
  // The clip's derivatives are made again, from its copy on the other volume.
  ASSERT_TRUE(eventually_holds([&] { return backend_->jobs_waiting() == 1; }));
  auto again = backend_->take_job();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->request.output, derivatives::clip_folder(data_dir() / "B", clip.id));
  (void)again->finish.send(std::unexpected(media::MediaError{media::MediaError::Kind::cancelled, "cancelled"}));
}

TEST_F(TransferMoveTest, ProgressIsPublishedInStepsOfAtLeastFivePercentAndAlwaysAtTheEnd) {
  orch::RunningTransfer entry;
  entry.transfer.id = TransferId::generate();
  entry.transfer.clip_id = ClipId::generate();
  entry.transfer.bytes = 1000;
  ok(library::transfers::insert_transfer(lib(), entry.transfer));
  state().running_transfers.emplace(entry.transfer.id, std::move(entry));
  // The entry has been moved into the map, so its id is read back from there; it is the only one.
  const auto id = state().running_transfers.begin()->first;
  (void)published();
  std::vector<float> seen;
  for (const std::uint64_t done : {10, 30, 49, 60, 100, 990, 1000, 1000}) {
    wait(orch::transfers::on_progress(state(), state(), orch::messages::TransferProgress{id, done}));
    for (const auto& e : published()) seen.push_back(e.get<Ev::TransferUpdated>()->transfer.state.get<pl::TransferRunning>()->progress);
  }
  // Of 1000 bytes, 10, 30 and 49 stay under 5 percent and are silent; 60 is published as 0.06. 100
  // is only 4 points past that and is skipped, 990 is published, and 1000 goes out both times
  // although it adds 1 point and then none.
  EXPECT_EQ(seen, (std::vector<float>{0.06f, 0.99f, 1.0f, 1.0f}));
  const auto last = stored(id);
  const auto* running = last.state.get<pl::TransferRunning>();
  ASSERT_NE(running, nullptr);
  EXPECT_EQ(running->bytes_done, 1000u);
  // Progress of a transfer that is not running changes nothing.
  wait(orch::transfers::on_progress(state(), state(), orch::messages::TransferProgress{TransferId::generate(), 5}));
  EXPECT_TRUE(published().empty());
}

TEST_F(TransferMoveTest, AFailedCopyLeavesTheSourceAndItsPlacement) {
  struct Case {
    std::string name;
    // Both parts are functions because the clip, and with it the path named in the error, exists
    // only once the case has been arranged.
    std::function<pl::Clip()> arrange;
    std::function<std::string(const pl::Clip&, const library::clips::ClipRow&)> error;
  };
  const std::vector<Case> cases{
      {"the source changed since its checksum was taken",
       [&] {
         auto c = footage_clip();
         put(*row(c.id).file, footage_bytes((3u << 20) + 5, 2));
         return c;
       },
       [](const pl::Clip&, const library::clips::ClipRow& r) {
         return fmt::format("the copy of {} does not match the source's checksum", r.file->string());
       }},
      {"the third write fails",
       [&] {
         // Counted from here: the move's own writes.
         state().files = std::make_shared<ovist_runtime::files::testing::FaultyFileOps>(
             ovist_runtime::files::testing::Op::write, 3);
         // The loop does not put the former file operations back, so a case added after this one
         // would run on this seam as well.
         return footage_clip(100);
       },
       [](const pl::Clip&, const library::clips::ClipRow& r) {
         return fmt::format("copying {}: Input/output error (os error 5)", r.file->string());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto clip = c.arrange();
    const auto before_row = row(clip.id);
    // Taken after arrange(), so that the bytes rewritten in the first case count as the source
    // that must be kept.
    const auto before = source();
    CapturedLog log;
    const auto transfer = move(clip, b_);
    finish_transfers();
    const auto error = c.error(clip, before_row);
    EXPECT_EQ(failure_of(stored(transfer.id)), error);
    EXPECT_EQ(log.matching({"WARN", "transfer failed", "transfer_id=" + transfer.id.to_string(), error}).size(), 1u);
    expect_source_kept(clip, before);
    expect_nothing_on_b(clip);
    (void)published();
  }
}

TEST_F(TransferMoveTest, AClipDeletedWhileItMovesTakesItsNewCopyWithIt) {
  const auto clip = footage_clip();
  const auto transfer = move(clip, b_);
  RawDb raw(db_path());
  const auto id = clip.id.to_string();
  // The rows go between the reply and the handling of the outcome, so the finished copy meets a
  // clip the library no longer has. The transfer's own row stays and can still take the failure.
  ASSERT_EQ(raw.exec("DELETE FROM clip_placements WHERE clip_id = '" + id + "'; DELETE FROM clips WHERE id = '" + id + "'"), "");
  finish_transfers();
  EXPECT_EQ(failure_of(stored(transfer.id)), "the clip was deleted while it moved");
  expect_nothing_on_b(clip);
  // The source files are not the move's to remove.
  EXPECT_TRUE(fs::exists(data_dir() / "A" / "clips" / (clip.id.to_string() + "-cut.mp4")));
}

TEST_F(TransferMoveTest, AMoveThroughTheCloudRemovesItsSourceOnceTheTargetHoldsIt) {
  // Up to the cloud: the cloud's copy is recorded, then this PC's copy goes, file and row.
  const auto up = footage_clip(4096);
  const auto file = *row(up.id).file;
  orch::RunningTransfer upload;
  upload.transfer.id = TransferId::generate();
  upload.transfer.clip_id = up.id;
  upload.transfer.kind = pl::TransferKind::move;
  upload.transfer.from = on(a_);
  upload.transfer.to = pl::PlacementLocation::cloud();
  ok(library::transfers::insert_transfer(lib(), upload.transfer));
  // The id is copied out before the entry is moved into the map, since run() and the checks need
  // it afterwards.
  const auto up_id = upload.transfer.id;
  state().running_transfers.emplace(up_id, std::move(upload));
  // No upload takes place: the outcome is handed over as if the upload had just ended. run() finds
  // the transfer by its id, so the entry has to be among the running ones first.
  wait(orch::transfers::run(state(), up_id, orch::transfers::outcomes::Uploaded{std::string("sum"), 4096}));
  EXPECT_TRUE(stored(up_id).state.is<pl::TransferDone>());
  const auto after_up = row(up.id);
  ASSERT_EQ(after_up.clip.placements.size(), 1u);
  EXPECT_EQ(after_up.clip.placements[0].location, pl::PlacementLocation::cloud());
  EXPECT_EQ(after_up.clip.placements[0].state, pl::PlacementState::present);
  EXPECT_FALSE(fs::exists(file));

  // Down from the cloud with the link gone: the new copy is kept, the cloud's stays, and the
  // transfer says why it is not done.
  orch::RunningTransfer download;
  download.transfer.id = TransferId::generate();
  download.transfer.clip_id = up.id;
  download.transfer.kind = pl::TransferKind::move;
  download.transfer.from = pl::PlacementLocation::cloud();
  download.transfer.to = on(b_);
  ok(library::transfers::insert_transfer(lib(), download.transfer));
  const auto down_id = download.transfer.id;
  state().running_transfers.emplace(down_id, std::move(download));
  const auto fetched = data_dir() / "B" / "clips" / "fetched.mp4";
  fs::create_directories(fetched.parent_path());
  put(fetched, footage_bytes(4096));
  // The checksum given here is plain text and not a hash of the fetched bytes, so the new copy
  // becomes present on the outcome's word.
  wait(orch::transfers::run(state(), down_id, orch::transfers::outcomes::Downloaded{fetched, 4096, "sum"}));
  // The failure concerns only the removal of the cloud's copy. The library has already switched to
  // the fetched file, so the clip ends with two placements and loses nothing.
  EXPECT_EQ(failure_of(stored(down_id)), "this PC is no longer linked");
  const auto after_down = row(up.id);
  EXPECT_EQ(after_down.file, fetched);
  ASSERT_NE(pl::find_placement(after_down.clip, on(b_)), nullptr);
  EXPECT_EQ(pl::find_placement(after_down.clip, on(b_))->state, pl::PlacementState::present);
  EXPECT_NE(pl::find_placement(after_down.clip, pl::PlacementLocation::cloud()), nullptr);
}

TEST_F(TransferMoveTest, AnOutcomeNobodyWaitsForOnlyRemovesItsFiles) {
  const auto kept = data_dir() / "B" / "clips" / "late.mp4";
  const auto leftover = data_dir() / "B" / "derivatives" / "clips" / "late";
  fs::create_directories(leftover);
  put(kept, "late");
  put(leftover / "index.json", "{}");
  orch::transfers::outcomes::Moved moved;
  moved.file = kept;
  moved.leftovers.second = leftover;
  (void)published();
  // The new id matches no running transfer, so the outcome changes no row and sends no event. Both
  // paths are checked without polling, so here the folder must be gone by the time run() returns.
  wait(orch::transfers::run(state(), TransferId::generate(), moved));
  EXPECT_FALSE(fs::exists(kept));
  EXPECT_FALSE(fs::exists(leftover));
  EXPECT_TRUE(published().empty());
}

}  // namespace
}  // namespace ovist_recorder::testing
