// The volume refresh, making room and the volumes' figures in the state, over a real library and
// real folders as volumes; drive figures and the mount table come from the test.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "orchestrator_transfer_support.h"
#include "orchestrator_volume_support.h"
#include "recorder/derivatives/folders.h"
#include "recorder/fs/path_compare.h"
#include "recorder/library/settings.h"
#include "orchestrator_seams.h"
#include "support/faulty_file_ops.h"
#include "clip_files_support.h"

namespace ovist_recorder::testing {
namespace {

namespace fs = std::filesystem;
using Ev = st::DaemonEventKinds;

void touch(const fs::path& file, const std::string& text = "x") {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

class RefreshTest : public VolumeStateTest {};

TEST_F(RefreshTest, WithoutVolumesNothingIsProbedOrPublished) {
  state().pc_settings.disk.volumes.reset();
  refresh();
  EXPECT_EQ(disk_->calls(), 0);
  EXPECT_TRUE(published().empty());
  EXPECT_TRUE(state().volume_statuses.empty());
  EXPECT_FALSE(state().record_target);
}

TEST_F(RefreshTest, OnlyChangesWorthShowingArePublished) {
  const auto a = add_volume(data_dir() / "A");
  const auto b = add_volume(data_dir() / "B", pl::VolumeRole::overflow);
  disk_->set(data_dir() / "A", {50'000'000'000, 100'000'000'000});
  const auto session = ended_session(data_dir() / "A", a.id, {1'000'000'000}, UnixMillis{5000});
  placed_clip(session, a.id, 300);
  refresh();

  auto lists = volume_lists(published());
  ASSERT_EQ(lists.size(), 1u);
  ASSERT_EQ(lists[0].size(), 2u);
  EXPECT_EQ(lists[0][0].id, a.id);
  EXPECT_TRUE(lists[0][0].connected);
  EXPECT_EQ(lists[0][0].used, 1'000'000'300u);
  EXPECT_EQ(lists[0][0].clips, 1u);
  EXPECT_EQ(lists[0][0].free, 50'000'000'000u);
  EXPECT_EQ(lists[0][0].total, 100'000'000'000u);
  EXPECT_EQ(lists[0][0].last_seen, now_);
  EXPECT_EQ(lists[0][1].id, b.id);
  EXPECT_EQ(state().record_target, a.id);

  // 100 MB more footage alone is not worth an event; the state still has the figure.
  ended_session(data_dir() / "A", a.id, {100'000'000}, UnixMillis{6000});
  refresh();
  EXPECT_TRUE(volume_lists(published()).empty());
  EXPECT_EQ(status_of(a.id)->used, 1'100'000'300u);

  placed_clip(session, a.id, 1);
  refresh();
  lists = volume_lists(published());
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0][0].clips, 2u);
}

TEST_F(RefreshTest, AVolumeThatIsGoneKeepsWhenItWasLastSeen) {
  add_volume(data_dir() / "A");
  const auto b = add_volume(data_dir() / "B", pl::VolumeRole::overflow);
  const auto seen = now_;
  refresh();
  ASSERT_TRUE(status_of(b.id)->connected);
  (void)published();

  fs::remove(data_dir() / "B" / std::string(volumes::kMarkerFile));
  now_ = UnixMillis{seen.value + 60'000};
  refresh();
  EXPECT_FALSE(status_of(b.id)->connected);
  EXPECT_EQ(status_of(b.id)->last_seen, seen);
  EXPECT_EQ(status_of(b.id)->free, 0u);
  const auto lists = volume_lists(published());
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_FALSE(lists[0][1].connected);

  // After a restart the library remembers it.
  rebuild();
  now_ = UnixMillis{seen.value + 120'000};
  refresh();
  EXPECT_FALSE(status_of(b.id)->connected);
  EXPECT_EQ(status_of(b.id)->last_seen, seen);
}

TEST_F(RefreshTest, AVolumeFoundUnderAnotherMountIsFollowed) {
  // A drive that was /media/u/E is mounted at /media/u/F now; "/" is a folder of the test.
  const fs::path root = data_dir() / "root";
  fs::create_directories(root);
  auto rooted = std::make_shared<RootedOps>(root);
  files_ = rooted;
  rebuild();
  mounts_->set({"/", "/media/u/F", "/srv/F"});
  const std::string old_dir = "/media/u/E/Halvane";
  const std::string new_dir = "/media/u/F/Halvane";
  pl::StorageVolume v;
  v.id = VolumeId::generate();
  v.path = old_dir;
  v.label = "USB";
  v.role = pl::VolumeRole::overflow;
  ASSERT_TRUE(volumes::write_marker(*rooted, new_dir, v.id));
  add_volume(data_dir() / "A");
  state().pc_settings.disk.volumes->push_back(v);
  settle();

  const auto session = ended_session(old_dir, v.id, {10}, UnixMillis{5000});
  const auto clip = placed_clip(session, v.id, 5);
  ok(library::clips::set_clip_file(lib(), clip.id, old_dir + "/clips/c.mp4"));
  ok(library::clips::set_clip_thumbnail(lib(), clip.id, old_dir + "/clips/c.jpg"));

  CapturedLog log;
  refresh();
  EXPECT_EQ(log.matching({"volume found in another folder", "volume=" + v.id.to_string(), "from=" + old_dir,
                          "to=" + new_dir})
                .size(),
            1u);
  const auto* s = status_of(v.id);
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(s->connected);
  EXPECT_EQ(s->path, new_dir);
  EXPECT_EQ(listed(v.id).path, new_dir);

  const std::string id = session.to_string();
  EXPECT_EQ(one("SELECT dir FROM sessions WHERE id = '" + id + "'"), new_dir + "/sessions/" + id);
  EXPECT_EQ(one("SELECT path FROM segments WHERE session_id = '" + id + "'"), new_dir + "/sessions/" + id + "/0.mp4");
  EXPECT_EQ(one("SELECT file FROM clips"), new_dir + "/clips/c.mp4");
  EXPECT_EQ(one("SELECT thumbnail FROM clips"), new_dir + "/clips/c.jpg");

  // The settings are stored and announced.
  auto stored = wait(library::settings::restore_scopes(lib(), data_dir() / "footage"));
  ASSERT_TRUE(stored.has_value());
  ASSERT_TRUE(stored->scopes.pc.disk.volumes);
  EXPECT_EQ(stored->scopes.pc.disk.volumes->at(1).path, new_dir);
  const auto events = published();
  const auto names = tags(events);
  EXPECT_NE(std::find(names.begin(), names.end(), "pcSettingsChanged"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "settingsChanged"), names.end());
  for (const auto& e : events)
    if (const auto* changed = e.get<Ev::PcSettingsChanged>()) {
      EXPECT_EQ(changed->settings.disk.volumes->at(1).path, new_dir);
    }

  // Found where it is listed now, the volume is not followed again.
  refresh();
  EXPECT_EQ(log.matching({"volume found in another folder"}).size(), 1u);
}

TEST_F(RefreshTest, AVolumeWrittenWithASeparatorAtTheEndIsFollowedToo) {
  // However the listed path was written, the footage on it is found at the drive's new mount.
  const std::string new_dir = "/media/u/F/Halvane";
  const std::string forms[] = {"/media/u/E/Halvane/", "/media/u/E/Halvane", "/media/u/E/Halvane//",
                               "/media/u/E/./Halvane/"};
  for (const auto& listed_as : forms) {
    SCOPED_TRACE(listed_as);
    const auto n = std::to_string(&listed_as - forms);
    const fs::path root = data_dir() / ("root" + n);
    fs::create_directories(root);
    auto rooted = std::make_shared<RootedOps>(root);
    files_ = rooted;
    state().pc_settings.disk.volumes.reset();
    rebuild();
    mounts_->set({"/", "/media/u/F"});
    pl::StorageVolume v;
    v.id = VolumeId::generate();
    v.path = listed_as;
    v.label = "USB";
    v.role = pl::VolumeRole::overflow;
    ASSERT_TRUE(volumes::write_marker(*rooted, new_dir, v.id));
    add_volume(data_dir() / ("A" + n));
    state().pc_settings.disk.volumes->push_back(v);
    settle();

    // Recorded while the drive was at E: paths made from the listed text as the recorder makes them.
    const auto session = ended_session(listed_as, v.id, {10, 20}, UnixMillis{5000});
    std::vector<ClipId> clips;
    for (int i = 0; i < 2; ++i) {
      const auto clip = placed_clip(session, v.id, 5);
      const auto name = clip.id.to_string() + ".mp4";
      ok(library::clips::set_clip_file(lib(), clip.id, fs::path(listed_as) / "clips" / name));
      touch(rooted->at(fs::path(new_dir) / "clips" / name), "video " + name);
      clips.push_back(clip.id);
    }
    for (const auto& seg : ok(library::sessions::list_segments(lib(), session)))
      touch(rooted->at(fs::path(new_dir) / "sessions" / session.to_string() / seg.path.filename()), "segment");

    refresh();
    EXPECT_EQ(listed(v.id).path, new_dir);
    for (const auto& id : clips) {
      const auto row = ok(library::clips::get_clip(lib(), id));
      ASSERT_TRUE(row && row->file);
      EXPECT_EQ(*row->file, fs::path(new_dir) / "clips" / (id.to_string() + ".mp4"));
      auto fd = rooted->open_read(*row->file);
      ASSERT_TRUE(fd.has_value()) << *row->file;
      char buf[64];
      auto got = rooted->read(*fd, buf, sizeof buf);
      (void)rooted->close(*fd);
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(std::string(buf, *got), "video " + id.to_string() + ".mp4");
    }
    const auto segments = ok(library::sessions::list_segments(lib(), session));
    ASSERT_EQ(segments.size(), 2u);
    for (const auto& seg : segments) {
      EXPECT_EQ(seg.path.parent_path(), fs::path(new_dir) / "sessions" / session.to_string());
      EXPECT_TRUE(rooted->folder_status(seg.path).has_value()) << seg.path;
    }
  }
}

TEST_F(RefreshTest, AnEmptiedRetiredVolumeLeavesTheListUnlessSomethingUsesIt) {
  struct Case {
    std::string name;
    std::function<void(const VolumeId&)> arrange;
    bool leaves;
  };
  const std::vector<Case> cases{
      {"nothing uses it", [](const VolumeId&) {}, true},
      {"a transfer writes to it",
       [&](const VolumeId& id) {
         orch::RunningTransfer e;
         e.transfer.id = ovist_protocol::TransferId::generate();
         e.transfer.from = pl::PlacementLocation::device(self_);
         e.transfer.to = pl::PlacementLocation::device(self_, id);
         state().running_transfers.emplace(e.transfer.id, std::move(e));
       },
       false},
      {"a session is moving", [&](const VolumeId&) { state().moving_sessions.emplace(SessionId::generate(), ovist_runtime::JoinHandle<void>{}); },
       false},
      {"it is recorded to",
       [&](const VolumeId& id) {
         run_capture(SessionId::generate(), true);
         state().recording_volume = id;
       },
       false},
      {"it was recorded to", [&](const VolumeId& id) { state().recording_volume = id; }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    state().pc_settings.disk.volumes.reset();
    rebuild();
    const auto n = std::to_string(&c - cases.data());
    const auto a = add_volume(data_dir() / ("A" + n));
    const fs::path folder = data_dir() / ("retired" + n);
    auto b = add_volume(folder, pl::VolumeRole::overflow);
    listed(b.id).state = pl::VolumeState{pl::RetiringVolume{pl::RetiringFootage{pl::MoveFootageTo{a.id}}, 100}};
    settle();
    c.arrange(b.id);
    (void)published();

    CapturedLog log;
    refresh();
    const auto& list = *state().pc_settings.disk.volumes;
    const bool listed_still = std::any_of(list.begin(), list.end(), [&](const auto& v) { return v.id == b.id; });
    EXPECT_EQ(listed_still, !c.leaves);
    EXPECT_EQ(fs::exists(folder / std::string(volumes::kMarkerFile)), !c.leaves);
    EXPECT_EQ(log.matching({"retired volume is empty and left the list", "dir=" + folder.string()}).size(),
              c.leaves ? 1u : 0u);
    EXPECT_EQ(status_of(b.id) != nullptr, !c.leaves);
    if (c.leaves) {
      auto stored = wait(library::settings::restore_scopes(lib(), data_dir() / "footage"));
      ASSERT_TRUE(stored.has_value());
      EXPECT_EQ(stored->scopes.pc.disk.volumes->size(), 1u);
      const auto lists = volume_lists(published());
      ASSERT_FALSE(lists.empty());
      EXPECT_EQ(lists.back().size(), 1u);
    }
    state().running_transfers.clear();
    state().moving_sessions.clear();
    state().capture = orch::capture::slots::Idle{};
  }
}

TEST_F(RefreshTest, ARetiredVolumeThatStillHoldsFootageStays) {
  const auto a = add_volume(data_dir() / "A");
  auto b = add_volume(data_dir() / "B", pl::VolumeRole::overflow);
  listed(b.id).state = pl::VolumeState{pl::RetiringVolume{pl::RetiringFootage{pl::MoveFootageTo{a.id}}, 100}};
  settle();
  ended_session(data_dir() / "B", b.id, {40}, UnixMillis{5000});
  refresh();
  ASSERT_NE(status_of(b.id), nullptr);
  ASSERT_TRUE(status_of(b.id)->retiring);
  EXPECT_EQ(status_of(b.id)->retiring->done, 60u);
  EXPECT_EQ(status_of(b.id)->retiring->total, 100u);
  EXPECT_TRUE(fs::exists(data_dir() / "B" / std::string(volumes::kMarkerFile)));
  EXPECT_EQ(state().record_target, a.id);
}

class MakeRoomTest : public VolumeStateTest {
 protected:
  void make_room() { wait(orch::volume_upkeep::make_room(state())); }
  bool clip_exists(const ClipId& id) { return one("SELECT COUNT(*) FROM clips WHERE id = '" + id.to_string() + "'") == "1"; }
};

TEST_F(MakeRoomTest, DeletingTheOldestDropsOnlyThisPcsCopyWhenAnotherIsKept) {
  const fs::path root = data_dir() / "A";
  const auto a = add_volume(root);
  state().pc_settings.disk.volume_policy = pl::VolumePolicy{std::nullopt, pl::WhenFull::delete_oldest};
  settle();
  const std::uint64_t reserve = state().config.min_free_bytes;
  disk_->set(root, {reserve - 150, 1ull << 40});
  const auto session = ended_session(root, a.id, {}, UnixMillis{1000});

  auto starred = make_clip(session, UnixMillis{100});
  starred.starred = true;
  starred.placements.push_back(pl::MediaPlacement{pl::PlacementLocation::device(self_, a.id),
                                                  pl::PlacementState::present, 1000, std::string("sum"), UnixMillis{1}});
  ok(library::clips::insert_clip(lib(), starred));
  const auto in_cloud =
      placed_clip(session, a.id, 100, UnixMillis{200},
                  {pl::MediaPlacement{pl::PlacementLocation::cloud(), pl::PlacementState::present, 100,
                                      std::string("sum"), UnixMillis{1}}});
  const auto only_here = placed_clip(session, a.id, 100, UnixMillis{300});
  const auto newest = placed_clip(session, a.id, 100, UnixMillis{400});
  for (const auto& c : {in_cloud, only_here}) {
    touch(root / "clips" / (c.id.to_string() + ".mp4"));
    touch(root / "clips" / (c.id.to_string() + ".jpg"));
    ok(set_clip_files(lib(), c.id, root / "clips" / (c.id.to_string() + ".mp4"),
                                      root / "clips" / (c.id.to_string() + ".jpg")));
  }
  const auto derivatives = *derivatives::clip_folder_of_file(root / "clips" / (only_here.id.to_string() + ".mp4"), only_here.id);
  touch(derivatives / "strip.jpg");
  refresh();
  (void)published();

  // While a deletion of an earlier round on the volume has not ended, the drive does not show its
  // room yet: nothing more goes there.
  {
    auto under_way = orch::removals::RemovalsUnderWay::enter(state().removals_under_way, root / "clips" / "earlier.mp4");
    make_room();
    EXPECT_TRUE(clip_exists(only_here.id));
    EXPECT_TRUE(clip_exists(in_cloud.id));
  }

  CapturedLog log;
  make_room();
  EXPECT_TRUE(clip_exists(starred.id));
  EXPECT_TRUE(clip_exists(newest.id));
  // The clip kept in the cloud stays, without this PC's copy.
  ASSERT_TRUE(clip_exists(in_cloud.id));
  const auto kept = ok(library::clips::get_clip(lib(), in_cloud.id));
  ASSERT_TRUE(kept);
  ASSERT_EQ(kept->clip.placements.size(), 1u);
  EXPECT_EQ(kept->clip.placements[0].location, pl::PlacementLocation::cloud());
  EXPECT_TRUE(log.matching({"clip deleted for room", in_cloud.id.to_string()}).empty());

  // The one without another copy is gone with its file, thumbnail and derivatives.
  EXPECT_FALSE(clip_exists(only_here.id));
  EXPECT_EQ(log.matching({"clip deleted for room", "clip_id=" + only_here.id.to_string()}).size(), 1u);
  EXPECT_FALSE(fs::exists(root / "clips" / (only_here.id.to_string() + ".mp4")));
  EXPECT_FALSE(fs::exists(root / "clips" / (only_here.id.to_string() + ".jpg")));
  EXPECT_TRUE(eventually_holds([&] { return !fs::exists(derivatives); }));
  std::vector<std::vector<ClipId>> deleted;
  for (const auto& e : published())
    if (const auto* d = e.get<Ev::ClipsDeleted>()) deleted.push_back(d->clip_ids);
  EXPECT_EQ(deleted, (std::vector<std::vector<ClipId>>{{only_here.id}}));
}

// A deletion the disk never answers: the room it will free counts already, and nothing more is
// deleted on its volume until it ends, however long past its deadline; once it has ended and the
// drive shows the room, no clip beyond the one planned has gone.
TEST_F(MakeRoomTest, ADeletionThatNeverEndsCountsItsRoomAndHoldsBackMoreDeletionsOnItsVolume) {
  namespace ft = ovist_runtime::files::testing;
  auto seam = std::make_shared<ft::FaultyFileOps>();
  files_ = seam;
  rebuild([](orch::OrchestratorDeps& d) { d.config.removal_deadline = std::chrono::milliseconds(300); });
  const fs::path root = data_dir() / "A";
  const auto a = add_volume(root);
  state().pc_settings.disk.volume_policy = pl::VolumePolicy{std::nullopt, pl::WhenFull::delete_oldest};
  settle();
  // 50 bytes are missing until the first clip's 100 go.
  const std::uint64_t reserve = state().config.min_free_bytes;
  disk_->set(root, {reserve - 50, 1ull << 40});
  const auto session = ended_session(root, a.id, {}, UnixMillis{1000});
  std::vector<pl::Clip> clips;
  for (int i = 0; i < 3; ++i) {
    clips.push_back(placed_clip(session, a.id, 100, UnixMillis{100 + i}));
    const auto file = root / "clips" / (clips.back().id.to_string() + ".mp4");
    touch(file);
    ok(library::clips::set_clip_file(lib(), clips.back().id, file));
  }
  refresh();
  const auto first = root / "clips" / (clips[0].id.to_string() + ".mp4");
  // The disk never answers the first clip's deletion.
  seam->stall(ft::Op::remove, std::chrono::hours(1), first);

  make_room();
  EXPECT_FALSE(clip_exists(clips[0].id));
  ASSERT_TRUE(eventually_holds([&] { return seam->stalled() == 1; }));
  make_room();
  EXPECT_TRUE(clip_exists(clips[1].id));

  // Past its deadline it is logged once, and still no second clip goes for it.
  std::this_thread::sleep_for(std::chrono::milliseconds(350));
  CapturedLog log;
  make_room();
  make_room();
  EXPECT_TRUE(clip_exists(clips[1].id));
  EXPECT_TRUE(clip_exists(clips[2].id));
  EXPECT_EQ(log.matching({"WARN", "a deletion has not ended; nothing more is deleted on its volume until it does",
                          "path=" + first.string()})
                .size(),
            1u);

  seam->release();
  EXPECT_TRUE(eventually_holds([&] { return !fs::exists(first); }));
  ASSERT_TRUE(eventually_holds([&] { return state().removals_under_way->count() == 0; }));
  disk_->set(root, {reserve + 50, 1ull << 40});
  refresh();
  make_room();
  EXPECT_TRUE(clip_exists(clips[1].id));
  EXPECT_TRUE(clip_exists(clips[2].id));
}

class MakeRoomMoveTest : public TransferStateTest {};

// The room a deletion under way will free counts for moves too: a volume whose shortfall it
// covers sends nothing to the next volume before the drive shows the room.
TEST_F(MakeRoomMoveTest, TheRoomADeletionUnderWayWillFreeCountsBeforeTheDriveShowsIt) {
  disk_->set(data_dir() / "A", {state().config.min_free_bytes - 50, 1ull << 40});
  footage_clip(data_dir() / "A", a_.id, 100, UnixMillis{100});
  refresh();
  {
    auto under_way =
        orch::removals::RemovalsUnderWay::enter(state().removals_under_way, data_dir() / "A" / "clips" / "earlier.mp4", 60);
    wait(orch::volume_upkeep::make_room(state()));
    EXPECT_TRUE(state().running_transfers.empty()) << "the 60 bytes under way cover the 50 missing";
  }
  wait(orch::volume_upkeep::make_room(state()));
  EXPECT_EQ(state().running_transfers.size(), 1u) << "without them the oldest clip moves";
  finish_transfers();
}

TEST_F(MakeRoomMoveTest, ClipsMoveOffAFullVolumeTwoLocalMovesAtATime) {
  disk_->set(data_dir() / "A", {state().config.min_free_bytes - (10u << 20), 1ull << 40});
  std::vector<pl::Clip> clips;
  for (int i = 0; i < 4; ++i) clips.push_back(footage_clip(data_dir() / "A", a_.id, 4096, UnixMillis{100 + i}));
  // The oldest is being copied to B already: its move is refused.
  ok(library::clips::set_placement(lib(), clips[0].id,
                                   pl::MediaPlacement{on(b_), pl::PlacementState::copying, 4096, {}, UnixMillis{1}}));
  // A session move takes one of the two places.
  state().moving_sessions.emplace(SessionId::generate(), ovist_runtime::JoinHandle<void>{});
  refresh();

  CapturedLog log;
  wait(orch::volume_upkeep::make_room(state()));
  EXPECT_EQ(log.matching({"WARN", "cannot move a clip between volumes", "clip_id=" + clips[0].id.to_string(),
                          "the clip already has a copy at " + on(b_).to_key()})
                .size(),
            1u);
  ASSERT_EQ(state().running_transfers.size(), 1u);
  const auto& first = state().running_transfers.begin()->second.transfer;
  EXPECT_EQ(first.clip_id, clips[1].id);
  EXPECT_EQ(first.kind, pl::TransferKind::move);
  EXPECT_EQ(first.from, on(a_));
  EXPECT_EQ(first.to, on(b_));
  state().moving_sessions.clear();
  finish_transfers();
  // The moved clip's old derivative folder goes on the blocking pool; making room waits for it.
  ASSERT_TRUE(eventually_holds([&] { return state().removals_under_way->count() == 0; }));

  // With no session moving, two more start, and no third.
  wait(orch::volume_upkeep::make_room(state()));
  std::set<ClipId> moving;
  for (const auto& [id, entry] : state().running_transfers) moving.insert(entry.transfer.clip_id);
  EXPECT_EQ(moving, (std::set<ClipId>{clips[2].id, clips[3].id}));
  finish_transfers();
  for (int i = 1; i < 4; ++i) {
    const auto now = row(clips[i].id);
    ASSERT_EQ(now.clip.placements.size(), 1u);
    EXPECT_EQ(now.clip.placements[0].location, on(b_));
    EXPECT_TRUE(now.file && fs::exists(*now.file) && ::ovist_recorder::fs::lies_under(*now.file, data_dir() / "B"));
  }
}

}  // namespace
}  // namespace ovist_recorder::testing
