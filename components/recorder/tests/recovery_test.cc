// The orchestrator's start-up recovery on seeded real library files and volume folders.
#include "orchestrator_seams.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/captured_log.h"
#include "library_ops_support.h"
#include "protocol/settings/settings.h"
#include "recorder/checksum.h"
#include "recorder/library/settings.h"
#include "recorder/library/transfers.h"
#include "recorder/volumes/marker.h"
#include "clip_files_support.h"

namespace ovist_recorder::testing {

using ovist_runtime::testing::CapturedLog;
namespace {

namespace fs = std::filesystem;
namespace ps = ovist_protocol::settings;
using ovist_protocol::TransferId;
using ovist_protocol::status::DaemonEvent;
using ovist_protocol::status::DaemonEventKinds;

// Reads in binary, so the bytes come back as they are on disk. A file that can't be opened gives
// an empty string, not an error: a missing marker or copy then fails the comparison with its
// expected text.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
// Makes the parent folders first, so a test can name a path on a volume whose folder does not
// exist yet. An existing file is cut to the single byte "x"; real content has to be written after
// this call.
void touch_file(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

// Seeds a library, runs the recovery to its end on the calling thread, then reads what it left in
// the library, on disk, in the log and on the event channel.
class RecoveryTest : public LibraryOpsTest {
 protected:
  void SetUp() override {
    LibraryOpsTest::SetUp();
    // The receiver exists before a run starts, so what the recovery sends waits here until
    // `events` takes it. The room for 64 is far above the three events that the longest check
    // expects.
    auto [tx, rx] = ovist_runtime::broadcast::channel<DaemonEvent>(64);
    tx_.emplace(std::move(tx));
    rx_.emplace(std::move(rx));
  }
  fs::path library_dir() const { return data_dir() / "Library"; }
  // Reads the settings from the library at each call. Compared with a run's outcome, they show
  // that the change was stored and not just handed back.
  ps::PcSettings stored_pc() {
    return ok(library::settings::restore_scopes(lib(), library_dir())).scopes.pc;
  }
  // The values go in by position, so their order must follow the fields of RecoveryInputs. Tests
  // that need `running` or `after_claim` set them by name on the returned value before they hand
  // it to `run`.
  orchestrator::RecoveryInputs inputs(ps::PcSettings pc) {
    return orchestrator::RecoveryInputs{lib(), *tx_, &rt_.blocking(), std::make_shared<files::PosixFileOps>(), self_,
                                        std::move(pc), {}, nullptr, {}};
  }
  // Waits for the task's result, so the checks after it see a finished recovery. The inputs are
  // moved in; a second run needs a fresh `inputs` call.
  orchestrator::RecoveryOutcome run(orchestrator::RecoveryInputs in) {
    return wait(orchestrator::recovery::run(std::move(in)));
  }
  // Takes what has arrived, in order, without waiting for more. The events leave the channel, so a
  // second call gives those sent since the first.
  std::vector<DaemonEvent> events() {
    std::vector<DaemonEvent> out;
    while (auto e = rx_->try_recv()) out.push_back(std::move(*e));
    return out;
  }

  // Both ends are made together in SetUp and are empty before it.
  std::optional<ovist_runtime::broadcast::Sender<DaemonEvent>> tx_;
  std::optional<ovist_runtime::broadcast::Receiver<DaemonEvent>> rx_;
};

// Two runs on one library: the first has to create the volume, its marker and the stored settings,
// the second has to find them and change nothing.
TEST_F(RecoveryTest, AFreshLibraryClaimsItsFolderAsTheRecordVolumeOnce) {
  const auto pc = stored_pc();
  // The starting point matters: with no volume list in the settings, the one found later must come
  // from the run.
  ASSERT_FALSE(pc.disk.volumes);
  const auto out = run(inputs(pc));
  ASSERT_TRUE(out.pc_settings);
  ASSERT_TRUE(out.pc_settings->disk.volumes);
  ASSERT_EQ(out.pc_settings->disk.volumes->size(), 1u);
  const auto& volume = out.pc_settings->disk.volumes->front();
  EXPECT_EQ(volume.label, "Library");
  EXPECT_EQ(volume.role, pl::VolumeRole::record);
  EXPECT_EQ(volume.path, pc.disk.library_dir);
  EXPECT_EQ(fs::path(pc.disk.library_dir), library_dir());
  const auto marker = read_file(library_dir() / ".ovist-volume");
  // Length and value together hold that the marker is the id's 36 characters and nothing more, not
  // even a line end.
  EXPECT_EQ(marker.size(), 36u);
  EXPECT_EQ(marker, volume.id.to_string());
  // The volume must be in the library too: a later start reads it from there, and an id kept in
  // memory alone would no longer match the marker on disk.
  EXPECT_EQ(stored_pc(), *out.pc_settings);
  EXPECT_TRUE(events().empty()) << "nothing is published";

  // Taken between the runs, so that a rewrite of the row by the second run would show as a newer
  // stamp, even if the values stayed the same.
  const auto at = one("SELECT updated_at FROM scoped_settings WHERE scope = 'pc'");
  // Starts from what the first run returned, as a later start would: the volume is listed and its
  // marker is in the folder.
  const auto again = run(inputs(*out.pc_settings));
  EXPECT_FALSE(again.pc_settings);
  EXPECT_EQ(one("SELECT updated_at FROM scoped_settings WHERE scope = 'pc'"), at);
}

TEST_F(RecoveryTest, FootageWithoutAVolumeGoesToTheRecordVolume) {
  auto session = add_session();
  auto clip = make_clip(session);
  ok(library::clips::insert_clip(lib(), clip));
  // The location names this PC but no volume. After the run the same placement must carry the
  // record volume's id.
  ok(library::clips::record_placement(
      lib(), clip.id, pl::MediaPlacement{pl::PlacementLocation::device(self_), pl::PlacementState::present, 5, {}, {}}));
  // Has to exist before the run, whose lines it collects.
  const CapturedLog log;
  const auto out = run(inputs(stored_pc()));
  ASSERT_TRUE(out.pc_settings);
  // The stored settings listed no volume, so the first in the outcome is the one this run made.
  const auto id = out.pc_settings->disk.volumes->front().id;
  const auto row = ok(library::clips::get_clip(lib(), clip.id));
  ASSERT_TRUE(row);
  EXPECT_EQ(row->clip.placements.at(0).location, pl::PlacementLocation::device(self_, id));
  EXPECT_EQ(log.matching({"INFO", "clips put on the record volume", "clips=1"}).size(), 1u);
}

TEST_F(RecoveryTest, AMarkerOfAnotherVolumeIsLoggedAndTheStartGoesOn) {
  const auto foreign = VolumeId::generate();
  // The folder is marked before the run with an id that differs from the one the settings list for
  // it below.
  ASSERT_TRUE(volumes::write_marker(*std::make_shared<files::PosixFileOps>(), library_dir(), foreign));
  auto pc = stored_pc();
  pl::StorageVolume v;
  v.id = VolumeId::generate();
  v.path = library_dir().string();
  v.label = "Library";
  pc.disk.volumes = std::vector{v};
  const CapturedLog log;
  // The outcome isn't looked at: that the run returns at all, instead of failing the start, is
  // part of what is tested.
  run(inputs(pc));
  const auto warned = log.matching({"WARN", "ovist_recorder::orchestrator::volumes", "cannot claim the record volume"});
  ASSERT_EQ(warned.size(), 1u);
  // The warning must name the id found on disk, which tells a maintainer whose folder it is, and
  // the marker must still hold that id afterwards.
  EXPECT_NE(warned[0].find("already belongs to volume " + foreign.to_string()), std::string::npos) << warned[0];
  EXPECT_EQ(read_file(library_dir() / ".ovist-volume"), foreign.to_string());
}

// Two volumes of this PC and moves between them that a restart cut short.
class InterruptedMoveTest : public RecoveryTest {
 protected:
  // The two volumes go into `pc_` and are not saved to the library, so these tests pass
  // `inputs(pc_)`; `inputs(stored_pc())` would run without A and B.
  void SetUp() override {
    RecoveryTest::SetUp();
    pc_ = stored_pc();
    // Each pair carries the address of the member that receives the new id. The same address later
    // tells A, the record volume, from B, the overflow volume.
    for (auto [dir, id] : {std::pair{data_dir() / "A", &a_}, std::pair{data_dir() / "B", &b_}}) {
      pl::StorageVolume v;
      // One generated id goes to both the member and the listed volume, so placements built with
      // `at` refer to a volume in the settings.
      v.id = *id = VolumeId::generate();
      v.path = dir.string();
      v.label = dir.filename().string();
      v.role = id == &a_ ? pl::VolumeRole::record : pl::VolumeRole::overflow;
      if (!pc_.disk.volumes) pc_.disk.volumes.emplace();
      pc_.disk.volumes->push_back(v);
    }
    session_ = add_session();
  }
  pl::PlacementLocation at(const VolumeId& v) const { return pl::PlacementLocation::device(self_, v); }
  // Any id but A's gives B's folder, so this fits just these two volumes. The test of a vanished
  // volume names its folder itself.
  fs::path root(const VolumeId& v) const { return data_dir() / (v == a_ ? "A" : "B"); }

  // A clip present on A whose copy to `to` is under way, its file where `file_on` says.
  ClipId clip_moving(const VolumeId& to, const fs::path& file) {
    // The placements are the same for each call; `file` sets the stage. A path under B means that
    // the library has switched to the copy, a path under A that it has not. No file is made on
    // disk, and "sum" is a mere text that no content has to match.
    auto c = make_clip(session_);
    ok(library::clips::insert_clip(lib(), c));
    ok(library::clips::record_placement(lib(), c.id, pl::MediaPlacement{at(a_), pl::PlacementState::present, 7, "sum", {}}));
    ok(library::clips::record_placement(lib(), c.id, pl::MediaPlacement{at(to), pl::PlacementState::copying, 7, "sum", {}}));
    ok(set_clip_files(lib(), c.id, file, root(a_) / "thumbnails" / "t.jpg"));
    return c.id;
  }
  TransferId transfer(const ClipId& clip, pl::PlacementLocation from, pl::PlacementLocation to,
                      pl::TransferState state = pl::TransferState{pl::TransferRunning{}}, UnixMillis created = UnixMillis{20}) {
    // Stores a move and leaves `bytes` unset. Tests that need a size, a copy or a peer build their
    // own transfer.
    pl::Transfer t;
    t.id = TransferId::generate();
    t.clip_id = clip;
    t.kind = pl::TransferKind::move;
    t.from = std::move(from);
    t.to = std::move(to);
    t.state = std::move(state);
    t.created_at = created;
    t.updated_at = created;
    ok(library::transfers::insert_transfer(lib(), t));
    return t.id;
  }
  // Reads the row again, so it shows what the run stored. The id must be in the library, since the
  // result is used without a check.
  pl::TransferState state_of(const TransferId& id) { return ok(library::transfers::get_transfer(lib(), id))->state; }
  std::vector<pl::MediaPlacement> placements(const ClipId& id) { return ok(library::clips::get_clip(lib(), id))->clip.placements; }
  // Carries the reason with the state, so an expected failure names its exact text.
  static pl::TransferState failed(std::string text) { return pl::TransferState{pl::TransferFailed{std::move(text)}}; }

  ps::PcSettings pc_;
  VolumeId a_, b_;
  SessionId session_;
};

// The test puts no file on B. The clip's row naming a path there is enough for the move to end
// done, with A's placement gone and B's turned from copying to present.
TEST_F(InterruptedMoveTest, ACopyAlreadyInTheDestinationEndsDone) {
  const auto clip = clip_moving(b_, root(b_) / "clips" / "c.mp4");
  const auto id = transfer(clip, at(a_), at(b_));
  const CapturedLog log;
  run(inputs(pc_));
  EXPECT_EQ(state_of(id), pl::TransferState{pl::TransferDone{}});
  const auto now = placements(clip);
  ASSERT_EQ(now.size(), 1u);
  EXPECT_EQ(now[0].location, at(b_));
  EXPECT_EQ(now[0].state, pl::PlacementState::present);
  EXPECT_EQ(now[0].checksum, "sum");
  EXPECT_EQ(log.matching({"settled a move a restart cut short", "transfer_id=" + id.to_string(), "state=Done"}).size(), 1u);
  const auto sent = events();
  // The order counts: both changes of the clip are sent before the transfer's, so a listener that
  // sees the move done already has the clip's new place.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_TRUE(sent[0].is<DaemonEventKinds::ClipUpdated>());
  EXPECT_TRUE(sent[1].is<DaemonEventKinds::ClipUpdated>());
  const auto* updated = sent[2].get<DaemonEventKinds::TransferUpdated>();
  ASSERT_TRUE(updated);
  EXPECT_EQ(updated->transfer.state, pl::TransferState{pl::TransferDone{}});
}

TEST_F(InterruptedMoveTest, ACompletedMoveTakesWhatItLeftOnTheSource) {
  const auto clip = clip_moving(b_, root(b_) / "clips" / "c.mp4");
  // Switches the thumbnail to B as well. `clip_moving` leaves it on A, where the library would
  // still be using the file this test expects to go.
  ok(set_clip_files(lib(), clip, root(b_) / "clips" / "c.mp4", root(b_) / "thumbnails" / "t.jpg"));
  const auto id = transfer(clip, at(a_), at(b_));
  // One leftover of each sort on A: the footage under the clip's id, the thumbnail with the name
  // it has on B, and the derivative folder.
  const fs::path old[] = {root(a_) / "clips" / (clip.to_string() + "-cut.mp4"), root(a_) / "thumbnails" / "t.jpg",
                          root(a_) / "derivatives" / "clips" / clip.to_string() / "index.json"};
  for (const auto& p : old) touch_file(p);
  // Near misses that must stay: footage with another clip's id, a thumbnail of another name, and
  // the files on B that the clip now uses.
  const fs::path others[] = {root(a_) / "clips" / (ClipId::generate().to_string() + "-cut.mp4"),
                             root(a_) / "thumbnails" / "u.jpg", root(b_) / "clips" / "c.mp4",
                             root(b_) / "thumbnails" / "t.jpg"};
  for (const auto& p : others) touch_file(p);
  run(inputs(pc_));
  EXPECT_EQ(state_of(id), pl::TransferState{pl::TransferDone{}});
  for (const auto& p : old) EXPECT_FALSE(fs::exists(p)) << p;
  // The folder itself has to go, not just the file in it.
  EXPECT_FALSE(fs::exists(root(a_) / "derivatives" / "clips" / clip.to_string()));
  for (const auto& p : others) EXPECT_TRUE(fs::exists(p)) << p;
}

// A clip move that ended while its removal of the old folders ran leaves them: the next start
// takes those no clip uses, never one a copy of the clip may need. (Session folders go only by a
// stored move: orchestrator_session_move_settle_test.cc.)
TEST_F(InterruptedMoveTest, TheNextStartRemovesOldClipFoldersOfMovesThatEndedBeforeTheirRemoval) {
  // A clip moved to B; its old derivative folder stayed on A.
  auto moved = make_clip(session_);
  ok(library::clips::insert_clip(lib(), moved));
  // B is the clip's one placement and no transfer is stored for it, so the removal can't depend on
  // finding an interrupted move.
  ok(library::clips::record_placement(lib(), moved.id, pl::MediaPlacement{at(b_), pl::PlacementState::present, 7, "sum", {}}));
  ok(library::clips::set_clip_file(lib(), moved.id, root(b_) / "clips" / "m.mp4"));
  touch_file(root(b_) / "clips" / "m.mp4");
  touch_file(root(b_) / "derivatives" / "clips" / moved.id.to_string() / "strip.jpg");
  // The one folder in this test that has to go: the clip has neither a placement nor its file on
  // A.
  touch_file(root(a_) / "derivatives" / "clips" / moved.id.to_string() / "strip.jpg");
  // A clip copied to both volumes keeps both folders.
  auto copied = make_clip(session_);
  ok(library::clips::insert_clip(lib(), copied));
  for (const auto& v : {a_, b_})
    ok(library::clips::record_placement(lib(), copied.id, pl::MediaPlacement{at(v), pl::PlacementState::present, 7, "sum", {}}));
  ok(library::clips::set_clip_file(lib(), copied.id, root(a_) / "clips" / "c.mp4"));
  touch_file(root(a_) / "clips" / "c.mp4");
  for (const auto& v : {a_, b_}) touch_file(root(v) / "derivatives" / "clips" / copied.id.to_string() / "strip.jpg");
  // The library names a clip's folders on A through a link to A: they are the folders found,
  // under another name.
  fs::create_directory_symlink(root(a_), data_dir() / "A-link");
  auto through_link = make_clip(session_);
  ok(library::clips::insert_clip(lib(), through_link));
  ok(library::clips::record_placement(lib(), through_link.id, pl::MediaPlacement{at(a_), pl::PlacementState::present, 7, "sum", {}}));
  // The library's path runs through "A-link" while the folder found on the volume lies under "A".
  // Comparing the two as text would take them for different folders and remove one that is in use.
  ok(library::clips::set_clip_file(lib(), through_link.id, data_dir() / "A-link" / "clips" / "l.mp4"));
  touch_file(root(a_) / "clips" / "l.mp4");
  touch_file(root(a_) / "derivatives" / "clips" / through_link.id.to_string() / "strip.jpg");

  run(inputs(pc_));
  EXPECT_TRUE(fs::exists(root(a_) / "derivatives" / "clips" / through_link.id.to_string() / "strip.jpg"));
  EXPECT_FALSE(fs::exists(root(a_) / "derivatives" / "clips" / moved.id.to_string()));
  EXPECT_TRUE(fs::exists(root(b_) / "derivatives" / "clips" / moved.id.to_string() / "strip.jpg"));
  for (const auto& v : {a_, b_}) EXPECT_TRUE(fs::exists(root(v) / "derivatives" / "clips" / copied.id.to_string()));
}

// Looks at the library and the disk from inside the run, through the `after_claim` hook, because
// the end state alone would not show the order of the steps.
TEST_F(InterruptedMoveTest, TheVolumeRefreshRunsAfterTheClaimAndBeforeTheMoves) {
  const auto clip = clip_moving(b_, root(b_) / "clips" / "c.mp4");
  const auto id = transfer(clip, at(a_), at(b_));
  auto in = inputs(pc_);
  bool marked = false;
  std::optional<pl::TransferState> seen;
  // The captures are references to locals of the test, which `run` keeps alive by waiting for the
  // end. If the hook is never called, `marked` stays false and `seen` stays empty, and both checks
  // fail.
  in.after_claim = [&](ps::PcSettings pc) -> ovist_runtime::Task<ps::PcSettings> {
    marked = fs::exists(root(a_) / ".ovist-volume");
    auto t = co_await library::transfers::get_transfer(lib(), id);
    if (t && *t) seen = (*t)->state;
    // Hands the settings back unchanged, so the steps after the hook work with the same volumes.
    co_return pc;
  };
  run(std::move(in));
  EXPECT_TRUE(marked) << "the claim came first";
  EXPECT_EQ(seen, pl::TransferState{pl::TransferRunning{}}) << "the moves came after";
  EXPECT_EQ(state_of(id), pl::TransferState{pl::TransferDone{}});
}

// The clip's own file went before the switch to its copy reached the disk (a power cut took the
// switch back after the removal had begun): the whole copy under its final name is not a partial
// one; the library names it, and the move ends done. A copy that is not whole is still removed.
TEST_F(InterruptedMoveTest, AMoveWhoseOldFileWentAheadOfTheSwitchKeepsItsWholeCopy) {
  const std::string bytes = "the clip's footage";
  // Both passes share one library and its folders, but each has its own clip and transfer, so the
  // first cannot settle the second.
  for (const bool whole : {true, false}) {
    SCOPED_TRACE(whole ? "a whole copy" : "a short copy");
    auto c = make_clip(session_);
    ok(library::clips::insert_clip(lib(), c));
    touch_file(root(a_) / "x");
    put(root(a_) / "x", bytes);
    // A real checksum is needed here, unlike "sum" elsewhere: whether the copy is whole is judged
    // by its content. File x serves to get this hash and is not the clip's file.
    const auto sum = *checksum::hash_file_blocking(root(a_) / "x");
    ok(library::clips::record_placement(lib(), c.id, pl::MediaPlacement{at(a_), pl::PlacementState::present, bytes.size(), sum, {}}));
    ok(library::clips::record_placement(lib(), c.id, pl::MediaPlacement{at(b_), pl::PlacementState::copying, bytes.size(), sum, {}}));
    // The library names a file on A that the test never creates: this is the old file that went
    // too early.
    ok(library::clips::set_clip_file(lib(), c.id, root(a_) / "clips" / (c.id.to_string() + "-cut.mp4")));
    // Built by hand because `transfer` does not set `bytes`.
    pl::Transfer t;
    t.id = TransferId::generate();
    t.clip_id = c.id;
    t.kind = pl::TransferKind::move;
    t.from = at(a_);
    t.to = at(b_);
    t.state = pl::TransferState{pl::TransferRunning{}};
    t.bytes = bytes.size();
    ok(library::transfers::insert_transfer(lib(), t));
    // The final name, clip id, transfer id and ".mp4", not the ".part" of a copy still being
    // written. The name alone therefore doesn't tell the whole copy from the short one.
    const auto copy = root(b_) / "clips" / (c.id.to_string() + "-" + t.id.to_string() + ".mp4");
    touch_file(copy);
    // The text has 18 bytes; the short copy keeps the first 5, "the c", so it has neither the
    // recorded size nor the recorded checksum.
    put(copy, whole ? bytes : bytes.substr(0, 5));
    run(inputs(pc_));
    if (whole) {
      EXPECT_EQ(state_of(t.id), pl::TransferState{pl::TransferDone{}});
      // Without this switch the library would go on naming the file on A that no longer exists.
      EXPECT_EQ(ok(library::clips::get_clip(lib(), c.id))->file, copy);
      const auto now = placements(c.id);
      ASSERT_EQ(now.size(), 1u);
      EXPECT_EQ(now[0].location, at(b_));
      EXPECT_EQ(now[0].state, pl::PlacementState::present);
      EXPECT_EQ(read_file(copy), bytes);
    } else {
      EXPECT_EQ(state_of(t.id), failed("a restart interrupted the move; it starts again"));
      EXPECT_FALSE(fs::exists(copy));
    }
  }
}

TEST_F(InterruptedMoveTest, AnUnfinishedCopyFailsAndItsLeftoversGo) {
  // The library still names the file on A, so the switch to the copy had not happened and the move
  // has to be undone.
  const auto clip = clip_moving(b_, root(a_) / "clips" / "c.mp4");
  const auto id = transfer(clip, at(a_), at(b_));
  const auto name = clip.to_string() + "-" + id.to_string();
  const auto derivatives = root(b_) / "derivatives" / "clips";
  // The copy can stop at different stages, so both names of each kind are here: the ".part" names
  // and the final ones. The ".mp4" is not whole either: it holds 1 byte where the placement
  // records 7.
  const fs::path leftovers[] = {root(b_) / "clips" / (name + ".part"), root(b_) / "clips" / (name + ".mp4"),
                                root(b_) / "thumbnails" / (name + ".part"), root(b_) / "thumbnails" / "t.jpg",
                                derivatives / (name + ".part") / "sheet-0.jpg", derivatives / clip.to_string() / "index.json"};
  for (const auto& p : leftovers) touch_file(p);
  touch_file(root(a_) / "clips" / "c.mp4");
  // Has the same path below A as one of the leftovers has below B. Removal has to go by volume as
  // well as by clip id.
  const auto own = root(a_) / "derivatives" / "clips" / clip.to_string() / "index.json";
  touch_file(own);

  run(inputs(pc_));
  EXPECT_EQ(state_of(id), failed("a restart interrupted the move; it starts again"));
  for (const auto& p : leftovers) EXPECT_FALSE(fs::exists(p)) << p;
  // The derivative leftovers are folders, and they must not stay behind empty.
  EXPECT_FALSE(fs::exists(derivatives / (name + ".part")));
  EXPECT_FALSE(fs::exists(derivatives / clip.to_string()));
  EXPECT_TRUE(fs::exists(root(a_) / "clips" / "c.mp4"));
  EXPECT_TRUE(fs::exists(own)) << "the source's derivatives stay";
  // The copying placement on B is gone, so the library no longer promises a copy there; the
  // present one on A is untouched.
  const auto now = placements(clip);
  ASSERT_EQ(now.size(), 1u);
  EXPECT_EQ(now[0].location, at(a_));
}

TEST_F(InterruptedMoveTest, ADeletedClipOrAVanishedVolumeFailsTheMove) {
  const auto gone_clip = clip_moving(b_, root(a_) / "clips" / "g.mp4");
  const auto deleted = transfer(gone_clip, at(a_), at(b_));
  // Deletes the rows directly in the database and leaves the transfer's row, so the run meets a
  // move whose clip no longer exists.
  RawDb raw(db_path());
  ASSERT_EQ(raw.exec("DELETE FROM clip_placements WHERE clip_id = '" + gone_clip.to_string() +
                     "'; DELETE FROM clips WHERE id = '" + gone_clip.to_string() + "'"),
            "");

  // An id that no volume in `pc_` has, so the run has no folder in which to look for the copy's
  // leftovers.
  const auto elsewhere = VolumeId::generate();
  const auto clip = clip_moving(elsewhere, root(a_) / "clips" / "c.mp4");
  const auto unlisted = transfer(clip, at(a_), at(elsewhere));
  // Looks like a leftover, but lies in a folder that none of the listed volumes has, so the run
  // must leave it.
  const auto kept = data_dir() / "X" / "clips" / "kept.part";
  touch_file(kept);

  run(inputs(pc_));
  EXPECT_EQ(state_of(deleted), failed("the clip was deleted"));
  EXPECT_EQ(state_of(unlisted), failed("a restart interrupted the move; it starts again"));
  EXPECT_EQ(placements(clip).size(), 1u) << "only the copying placement went";
  EXPECT_TRUE(fs::exists(kept));
}

TEST_F(InterruptedMoveTest, OnlyIdleTransfersThisPcRunsAloneAreTouchedHoweverOld) {
  const auto clip = clip_moving(b_, root(a_) / "clips" / "c.mp4");
  // Queued, not running, and created at 1, before the other transfers here: a move that had not
  // begun is settled as well.
  const auto old = transfer(clip, at(a_), at(b_), pl::TransferState{pl::TransferQueued{}}, UnixMillis{1});
  // 205 finished transfers, created at 100 to 304, are newer than the old one. A search that
  // stopped after the newest rows would miss it.
  for (int i = 0; i < 205; ++i)
    transfer(clip, at(a_), at(b_), pl::TransferState{pl::TransferDone{}}, UnixMillis{100 + i});
  const auto running = transfer(clip, at(a_), at(b_));
  const auto to_cloud = transfer(clip, at(a_), pl::PlacementLocation::cloud());
  // Neither end is this PC, so its state is for others to settle, even though it reads as running.
  const auto other_pcs = transfer(clip, pl::PlacementLocation::device(DeviceId::generate()),
                                  pl::PlacementLocation::device(DeviceId::generate()));
  auto in = inputs(pc_);
  // Its row looks just like an interrupted move's. This set alone tells the run that the work is
  // under way now.
  in.running = {running};
  run(std::move(in));
  EXPECT_EQ(state_of(old), failed("a restart interrupted the move; it starts again"));
  EXPECT_EQ(state_of(to_cloud), failed("a restart interrupted the move; it starts again"));
  for (const auto& id : {running, other_pcs}) EXPECT_EQ(state_of(id), pl::TransferState{pl::TransferRunning{}});
}

TEST_F(InterruptedMoveTest, AnUploadOrADownloadCutShortFailsAndLeavesNoCopyingPlacementOrPartFile) {
  // An upload from A: the cloud's copying placement goes, A's copy stays.
  const auto up = clip_moving(b_, root(a_) / "clips" / "u.mp4");
  // `clip_moving` also gives the clip a copying placement on B. It is taken away so that the cloud
  // is the upload's one destination.
  ok(library::clips::remove_placement(lib(), up, at(b_)));
  ok(library::clips::record_placement(
      lib(), up, pl::MediaPlacement{pl::PlacementLocation::cloud(), pl::PlacementState::copying, 7, "sum", {}}));
  const auto upload = transfer(up, at(a_), pl::PlacementLocation::cloud());

  // A download to B, its part file half written.
  auto c = make_clip(session_);
  ok(library::clips::insert_clip(lib(), c));
  ok(library::clips::record_placement(
      lib(), c.id, pl::MediaPlacement{pl::PlacementLocation::cloud(), pl::PlacementState::present, 7, "sum", {}}));
  // The mirror of the upload: the cloud holds the present copy and B the unfinished one, so here
  // it is this PC's placement that goes.
  ok(library::clips::record_placement(lib(), c.id, pl::MediaPlacement{at(b_), pl::PlacementState::copying, 7, "sum", {}}));
  const auto download = transfer(c.id, pl::PlacementLocation::cloud(), at(b_));
  // The name carries both ids, which lets the run match the file to its transfer.
  const auto part = root(b_) / "clips" / (c.id.to_string() + "-" + download.to_string() + ".part");
  touch_file(part);

  run(inputs(pc_));
  EXPECT_EQ(state_of(upload), failed("a restart interrupted the move; it starts again"));
  EXPECT_EQ(state_of(download), failed("a restart interrupted the move; it starts again"));
  const auto up_now = placements(up);
  ASSERT_EQ(up_now.size(), 1u);
  // What stays is the source in both directions: A for the upload, the cloud for the download.
  EXPECT_EQ(up_now[0].location, at(a_));
  const auto down_now = placements(c.id);
  ASSERT_EQ(down_now.size(), 1u);
  EXPECT_EQ(down_now[0].location, pl::PlacementLocation::cloud());
  EXPECT_FALSE(fs::exists(part));
}

TEST_F(InterruptedMoveTest, ACopyFromTheCloudThatHadArrivedKeepsTheCloudsCopy) {
  auto c = make_clip(session_);
  ok(library::clips::insert_clip(lib(), c));
  ok(library::clips::record_placement(
      lib(), c.id, pl::MediaPlacement{pl::PlacementLocation::cloud(), pl::PlacementState::present, 7, "sum", {}}));
  ok(library::clips::record_placement(lib(), c.id, pl::MediaPlacement{at(b_), pl::PlacementState::copying, 7, "sum", {}}));
  // The library already names the file on B, as after a finished download; there is no thumbnail.
  ok(set_clip_files(lib(), c.id, root(b_) / "clips" / "c.mp4", std::nullopt));
  touch_file(root(b_) / "clips" / "c.mp4");
  pl::Transfer t;
  t.id = TransferId::generate();
  t.clip_id = c.id;
  // The kind decides what becomes of the source. A finished move leaves one placement, this copy
  // leaves two, both present.
  t.kind = pl::TransferKind::copy;
  t.from = pl::PlacementLocation::cloud();
  t.to = at(b_);
  t.state = pl::TransferState{pl::TransferRunning{}};
  ok(library::transfers::insert_transfer(lib(), t));

  run(inputs(pc_));
  EXPECT_EQ(state_of(t.id), pl::TransferState{pl::TransferDone{}});
  const auto now = placements(c.id);
  ASSERT_EQ(now.size(), 2u);
  for (const auto& p : now) EXPECT_EQ(p.state, pl::PlacementState::present);
  EXPECT_TRUE(fs::exists(root(b_) / "clips" / "c.mp4"));
}

TEST_F(InterruptedMoveTest, APartFileOfAFetchFromTheRelayGoesOnceItsTransferHasEnded) {
  // Just the id is used and the clip is not inserted, so what happens to the part files has to
  // follow from the transfers.
  const auto clip = make_clip(session_).id;
  auto fetch = [&](pl::TransferState state) {
    pl::Transfer t;
    t.id = TransferId::generate();
    t.clip_id = clip;
    t.kind = pl::TransferKind::copy;
    t.from = pl::PlacementLocation::device(DeviceId::generate());
    t.to = at(b_);
    t.state = std::move(state);
    // The relay route marks these as fetched from another PC; `transfer` sets no such peer.
    t.peer = pl::PeerTransfer{pl::PeerRoute::relay, pl::PeerStage{pl::PeerReceiving{}}};
    ok(library::transfers::insert_transfer(lib(), t));
    return t.id;
  };
  // The five files have the same form of name in the same folder. What sets them apart is the
  // transfer behind each id.
  auto part = [&](const TransferId& id) { return root(b_) / "clips" / (clip.to_string() + "-" + id.to_string() + ".part"); };
  // Failed by the restart repair, and cancelled: their part files go.
  const auto interrupted = fetch(failed("interrupted by a daemon restart"));
  const auto cancelled = fetch(pl::TransferState{pl::TransferCancelled{}});
  // Running in this run, unknown to the library, or a move between this PC's volumes: they stay.
  const auto running = fetch(pl::TransferState{pl::TransferRunning{}});
  const auto unknown = TransferId::generate();
  // Has ended like the first two, but without a peer, so this clean-up does not count it among the
  // fetches.
  const auto local = transfer(clip, at(a_), at(b_), failed("no room"));
  for (const auto& id : {interrupted, cancelled, running, unknown, local}) touch_file(part(id));

  auto in = inputs(pc_);
  // Named as under way in this run: its part file is still being written, and removing it would
  // ruin the fetch.
  in.running.insert(running);
  run(std::move(in));
  EXPECT_FALSE(fs::exists(part(interrupted)));
  EXPECT_FALSE(fs::exists(part(cancelled)));
  for (const auto& id : {running, unknown, local}) EXPECT_TRUE(fs::exists(part(id))) << id.to_string();
}

TEST_F(RecoveryTest, KillCalibrationsAreReadAndAnUnreadableValueIsLeftAlone) {
  // With nothing stored yet, the result is empty.
  EXPECT_TRUE(run(inputs(stored_pc())).kill_calibrations.empty());

  // One game with one sample, so the run must give one entry, "cs2", whose list has size 1.
  ok(lib().set_meta("event_calibration", std::string(R"({"cs2":{"samples":[{"serverKills":2,"confidences":[0.5]}]}})")));
  const auto read = run(inputs(stored_pc())).kill_calibrations;
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read.at("cs2").samples.size(), 1u);

  // Cut-off JSON: the run has to go on with no calibrations and a warning.
  ok(lib().set_meta("event_calibration", std::string("{broken")));
  const CapturedLog log;
  EXPECT_TRUE(run(inputs(stored_pc())).kill_calibrations.empty());
  EXPECT_EQ(log.matching({"WARN", "ovist_recorder::orchestrator::corvane", "unreadable event calibration; starting over"}).size(), 1u);
  // The stored text must be the same afterwards: starting over applies to what is in memory and
  // does not wipe the row.
  EXPECT_EQ(one("SELECT value FROM meta WHERE key = 'event_calibration'"), "{broken");
}

}  // namespace
}  // namespace ovist_recorder::testing
