// Volumes in the library: which copies are this PC's, usage per volume, room-making, adopting
// copies from before volumes existed, sightings, and following a moved folder.
#include <gtest/gtest.h>

#include "library_ops_support.h"
#include "recorder/library/volumes.h"

namespace ovist_recorder::testing {
namespace {

namespace library_volumes = library::volumes;
namespace clips = library::clips;

// Every test starts with one session already stored and a fresh volume id that no row carries
// until the test writes it. A plain DeviceId location stands for a copy with no volume, which the
// checks see as `std::nullopt`.
class VolumesTest : public LibraryOpsTest {
 protected:
  void SetUp() override {
    LibraryOpsTest::SetUp();
    session_ = add_session();
  }
  // The checksum and the time 77 are fixed, so placements built from the same arguments compare
  // equal. The adoption test also relies on 77 being later than the time it gives its stale copy.
  pl::MediaPlacement at(pl::PlacementLocation loc, std::uint64_t bytes,
                        pl::PlacementState state = pl::PlacementState::present) {
    return pl::MediaPlacement{std::move(loc), state, bytes, std::string("sum"), UnixMillis{77}};
  }
  // The file path holds the clip's own id, so it is written after the insert, in a second call.
  // Rows that must differ by creation time pass their own `created`.
  pl::Clip clip_with(std::vector<pl::MediaPlacement> placements, UnixMillis created = UnixMillis{2000}) {
    auto c = make_clip(session_, created);
    c.placements = std::move(placements);
    ok(clips::insert_clip(lib(), c));
    ok(clips::set_clip_file(lib(), c.id, "/v/A/" + c.id.to_string() + ".mp4"));
    return c;
  }
  // Another device whose id text begins with this PC's id text but for its last digit.
  DeviceId look_alike() {
    // A last digit of '0' becomes '1' and any other becomes '0', so the result always differs from
    // this PC's id in that one place. Code that matched ids by a prefix would take this device's
    // copies for its own.
    auto text = self_.to_string();
    text.back() = text.back() == '0' ? '1' : '0';
    return *DeviceId::parse(text);
  }

  SessionId session_;
  VolumeId vol_ = VolumeId::generate();
};

TEST_F(VolumesTest, OnlyThisPcsCopiesCountAndCopyingOnlyForUsage) {
  // The four sizes differ so widely that a copy counted by mistake shows in the sums: 1000 would
  // mean another device's, 2000 the cloud's.
  const auto a = clip_with({at(pl::PlacementLocation::device(self_), 10),
                            at(pl::PlacementLocation::device(self_, vol_), 20),
                            at(pl::PlacementLocation::device(look_alike()), 1000),
                            at(pl::PlacementLocation::cloud(), 2000)},
                           UnixMillis{1});
  clip_with({at(pl::PlacementLocation::device(self_, vol_), 5, pl::PlacementState::copying)},
                           UnixMillis{2});
  // Deleting the clip leaves its placements in the library, so both local copies are still listed
  // below, marked as deleted.
  ok(clips::delete_clip(lib(), {a.id}, UnixMillis{3}));

  const auto footage = ok(library_volumes::footage_at_location(lib()));
  ASSERT_EQ(footage.size(), 2u);
  for (const auto& f : footage) {
    EXPECT_EQ(f.clip_id, a.id);
    EXPECT_TRUE(f.deleted);
  }
  // Compared as a set, because the test does not depend on the order in which the two copies are
  // listed.
  std::set<std::optional<VolumeId>> seen{footage[0].volume, footage[1].volume};
  EXPECT_EQ(seen, (std::set<std::optional<VolumeId>>{std::nullopt, vol_}));

  const auto usage = ok(library_volumes::usage_by_volume(lib()));
  ASSERT_EQ(usage.size(), 2u);
  EXPECT_EQ(usage.at(std::nullopt), (library_volumes::VolumeUsage{10, 10, 1}));
  // The 25 is the deleted clip's 20 bytes plus the 5 still being copied, and the 2 counts both
  // copies. The copying one was absent from the footage list above.
  EXPECT_EQ(usage.at(vol_), (library_volumes::VolumeUsage{5, 25, 2}));
}

TEST_F(VolumesTest, UsageCountsKeptSegmentsOfThisPcsSessions) {
  // `RETURNING 1` makes the update yield a row, so `one` can confirm that a session was really
  // changed.
  ASSERT_EQ(one("UPDATE sessions SET volume_id = '" + vol_.to_string() + "' RETURNING 1"), "1");
  for (std::uint32_t i = 0; i < 2; ++i)
    ok(library::sessions::insert_segment(lib(), pl::SegmentInfo{session_, SegmentSeq{i}, MediaTime{i}, MediaTime{1},
                                                                Bytes{40}},
                                         "/v/A/" + std::to_string(i)));
  // Added after the update, so this session was not put on `vol_`. Its only segment is dropped, so
  // its 99 bytes may appear under no volume at all; the expected total is just 2 × 40 = 80.
  const auto dropped = add_session();
  ok(library::sessions::insert_segment(lib(), pl::SegmentInfo{dropped, SegmentSeq{0}, MediaTime{0}, MediaTime{1},
                                                              Bytes{99}},
                                       "/v/A/x"));
  ok(library::sessions::drop_segment(lib(), dropped, {SegmentSeq{0}}, UnixMillis{5}));
  const auto usage = ok(library_volumes::usage_by_volume(lib()));
  ASSERT_EQ(usage.size(), 1u);
  EXPECT_EQ(usage.at(vol_), (library_volumes::VolumeUsage{80, 80, 0}));
}

TEST_F(VolumesTest, AdoptingMovesBareCopiesOntoTheRecordVolume) {
  record_changes();
  // With no clips yet the returned list is empty, but the session row still takes the volume: the
  // list names moved clips only.
  EXPECT_TRUE(ok(library_volumes::adopt_record_volume(lib(), vol_)).empty());
  EXPECT_EQ(one("SELECT volume_id FROM sessions"), vol_.to_string());

  auto moved = at(pl::PlacementLocation::device(self_), 10);
  // The same clip already has a failed row at the place the bare copy is about to move to.
  // Adoption has to end with one row there, the present copy, and not two or the failed one.
  auto stale = at(pl::PlacementLocation::device(self_, vol_), 3, pl::PlacementState::failed);
  stale.updated_at = UnixMillis{1};
  const auto c = clip_with({moved, stale});
  const auto other = clip_with({at(pl::PlacementLocation::device(look_alike()), 10)});
  // Taken after the clips are inserted, so only the entries adoption itself adds are counted.
  const auto base = changes().size();
  EXPECT_EQ(ok(library_volumes::adopt_record_volume(lib(), vol_)), std::vector{c.id});

  // Only the location changes: size, checksum, state and the time 77 must come through the move as
  // they were.
  auto expected = moved;
  expected.location = pl::PlacementLocation::device(self_, vol_);
  EXPECT_EQ(ok(clips::get_clip(lib(), c.id))->clip.placements, std::vector{expected});
  EXPECT_EQ(ok(clips::get_clip(lib(), other.id))->clip.placements.size(), 1u);
  const auto log = changes();
  ASSERT_EQ(log.size(), base + 2);
  EXPECT_EQ(log[base].get<cat::PlacementRemoved>()->location, pl::PlacementLocation::device(self_));
  EXPECT_EQ(log[base + 1].get<cat::PlacementChanged>()->placement, expected);
  // The removal from the old place and the change at the new one carry one shared time, in that
  // order.
  const auto times = change_times();
  EXPECT_EQ(times[base], times[base + 1]);
}

TEST_F(VolumesTest, DeletingForRoomRecordsThePurge) {
  record_changes();
  const auto c = clip_with({at(pl::PlacementLocation::device(self_), 10)});
  const auto base = changes().size();
  // An unknown id is not an error: the answer is empty and nothing is added to the change log.
  EXPECT_EQ(ok(library_volumes::delete_clip_for_room(lib(), ClipId::generate())), std::nullopt);
  EXPECT_EQ(changes().size(), base);
  // The returned row describes the clip as it was before deletion, so the caller still has the
  // placements and the file path once the rows are gone.
  const auto row = ok(library_volumes::delete_clip_for_room(lib(), c.id));
  ASSERT_TRUE(row);
  EXPECT_EQ(row->clip.placements.size(), 1u);
  EXPECT_EQ(row->file, std::filesystem::path("/v/A/" + c.id.to_string() + ".mp4"));
  EXPECT_EQ(one("SELECT COUNT(*) FROM clip_placements"), "0");
  ASSERT_EQ(changes().size(), base + 1);
  EXPECT_EQ(changes().back().get<cat::ClipPurged>()->clip_id, c.id);
}

TEST_F(VolumesTest, SightingsAreInsertedThenUpdated) {
  const auto other = VolumeId::generate();
  ok(library_volumes::mark_volume_seen(lib(), {vol_}, UnixMillis{10}));
  ok(library_volumes::mark_volume_seen(lib(), {vol_, other}, UnixMillis{20}));
  // An empty list touches nothing, so both volumes keep 20 and the 30 is stored nowhere.
  ok(library_volumes::mark_volume_seen(lib(), {}, UnixMillis{30}));
  EXPECT_EQ(ok(library_volumes::volume_sightings(lib())),
            (std::map<VolumeId, UnixMillis>{{vol_, UnixMillis{20}}, {other, UnixMillis{20}}}));
}

TEST_F(VolumesTest, RebasingRewritesWholePathComponentsOnly) {
  RawDb raw(db_path());
  clip_with({});
  // `/v/Ovist2` begins with the text of the moved folder but is a different folder, so a plain
  // text prefix match would wrongly rewrite the thumbnail.
  ASSERT_EQ(raw.exec("UPDATE clips SET file = '/v/Ovist/c.mp4', thumbnail = '/v/Ovist2/t.jpg'"), "");
  ASSERT_EQ(raw.exec("UPDATE sessions SET dir = '/v/Ovist', targets = "
                     "'[{\"type\":\"localDisk\",\"dir\":\"/v/Ovist/sessions/s\"},"
                     "{\"type\":\"localDisk\",\"dir\":\"/v/Ovist2/sessions/s\"}]'"),
            "");
  ok(library::sessions::insert_segment(lib(), pl::SegmentInfo{session_, SegmentSeq{0}, MediaTime{0}, MediaTime{1},
                                                              Bytes{1}},
                                       "/v/Ovist/s/0.mp4"));
  // A noted folder on the volume follows it, so the next start takes it in where it is.
  const auto noted = SessionId::generate();
  ok(library::sessions::note_own_folder(lib(), noted, "/v/Ovist/sessions/" + noted.to_string()));
  ok(library_volumes::rebase_paths(lib(), "/v/Ovist", "/w/Moved"));
  EXPECT_EQ(*raw.one("SELECT file || ' ' || thumbnail FROM clips"), "/w/Moved/c.mp4 /v/Ovist2/t.jpg");
  EXPECT_EQ(*raw.one("SELECT dir FROM sessions"), "/w/Moved");
  EXPECT_EQ(*raw.one("SELECT path FROM segments"), "/w/Moved/s/0.mp4");
  // The targets are compared as exact text, so the rewrite must also keep the key order, the
  // compact form and the entry outside the folder.
  EXPECT_EQ(*raw.one("SELECT targets FROM sessions"),
            R"([{"type":"localDisk","dir":"/w/Moved/sessions/s"},{"type":"localDisk","dir":"/v/Ovist2/sessions/s"}])");
  EXPECT_EQ(*raw.one("SELECT dir FROM own_session_folders"), "/w/Moved/sessions/" + noted.to_string());
}

TEST_F(VolumesTest, RebasingMatchesEveryWayOfWritingTheFolder) {
  RawDb raw(db_path());
  clip_with({});
  struct Case {
    std::string from, stored, want;
  };
  // The first four cases vary slashes and `.` parts on either side, and the fifth stores the
  // folder itself. The last three must stay untouched: a longer sibling name, a relative path, and
  // the same parts deeper inside another path.
  const Case cases[] = {
      {"/v/Ovist/", "/v/Ovist/c.mp4", "/w/Moved/c.mp4"},
      {"/v/Ovist//", "/v/Ovist//c.mp4", "/w/Moved/c.mp4"},
      {"/v/./Ovist", "/v/./Ovist/c.mp4", "/w/Moved/c.mp4"},
      {"/v/Ovist", "/v//Ovist/./c.mp4", "/w/Moved/c.mp4"},
      {"/v/Ovist/", "/v/Ovist", "/w/Moved"},
      {"/v/Ovist/", "/v/Ovist2/c.mp4", "/v/Ovist2/c.mp4"},
      {"/v/Ovist/", "v/Ovist/c.mp4", "v/Ovist/c.mp4"},
      {"/v/Ovist/", "/x/v/Ovist/c.mp4", "/x/v/Ovist/c.mp4"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(raw.exec("UPDATE clips SET file = '" + c.stored + "'"), "");
    // The new folder is given with a trailing slash, yet the wanted paths hold a single slash
    // after it.
    ok(library_volumes::rebase_paths(lib(), c.from, "/w/Moved/"));
    EXPECT_EQ(*raw.one("SELECT file FROM clips"), c.want) << c.from << " " << c.stored;
  }
}

}  // namespace
}  // namespace ovist_recorder::testing
