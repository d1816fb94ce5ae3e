// Clips in the library: insert and import, last-writer-wins edits, trash and purge, media state
// and placements, and the search with its paging.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <set>

#include "library_ops_support.h"
#include "clip_files_support.h"

namespace ovist_recorder::testing {
namespace {

namespace clips = library::clips;
using ::testing::HasSubstr;

// Exercises clip storage and search against a library with one session already in it. A test
// usually stores clips, turns recording on, runs the operation and then compares the value
// returned, the clip as it reads back, and the rows added to the change log. Turning recording on
// after the setup keeps the setup out of the counts. Edits and trash moves carry a caller's stamp
// that decides which write wins, while placements are simply replaced. The search tests build on
// the same fixture and check filters, order and paging.
class ClipsTest : public LibraryOpsTest {
 protected:
  void SetUp() override {
    LibraryOpsTest::SetUp();
    session_ = add_session();
  }
  pl::Clip add_clip(UnixMillis created = UnixMillis{2000}) {
    auto c = make_clip(session_, created);
    ok(clips::insert_clip(lib(), c));
    return c;
  }
  pl::MediaPlacement placement(pl::PlacementLocation at, std::int64_t updated,
                               pl::PlacementState state = pl::PlacementState::present) {
    return pl::MediaPlacement{std::move(at), state, 10, std::nullopt, UnixMillis{updated}};
  }
  std::string count(const std::string& table) {
    RawDb raw(db_path());
    return *raw.one("SELECT COUNT(*) FROM " + table);
  }

  SessionId session_;
};

TEST_F(ClipsTest, ADuplicateInsertChangesNothing) {
  record_changes();
  auto c = make_clip(session_);
  // Placements given with the clip travel inside its one clipUpserted row; they get no rows of
  // their own, and the row's time is 2000, not the placement's 5.
  c.placements = {placement(pl::PlacementLocation::device(self_), 5)};
  ok(clips::insert_clip(lib(), c));
  const auto log = changes();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].get<cat::ClipUpserted>()->clip, c);
  EXPECT_EQ(change_times(), std::vector<std::int64_t>{2000});

  auto again = c;
  again.title = "Other";
  again.placements = {placement(pl::PlacementLocation::cloud(), 6)};
  EXPECT_THAT(fails(clips::insert_clip(lib(), again)).message(), HasSubstr("UNIQUE constraint failed: clips.id"));
  EXPECT_EQ(ok(clips::get_clip(lib(), c.id))->clip, c);
  EXPECT_EQ(changes().size(), 1u);
}

// A clip's audio tracks are its own copy of its session's, in track order: they hold once the
// session has gone, a clip cut from it takes them, and a list never noted or damaged knows none.
TEST_F(ClipsTest, AClipsAudioTracksOutliveItsSession) {
  const auto audio = [](std::uint32_t index, const char* id) {
    pl::AudioTrack track;
    track.track_id = ovist_protocol::AudioTrackId{id};
    return pl::TrackInfo{index, pl::TrackKind(track), id};
  };
  // Listed with index 2 before 1, so the expected a, b can come only from sorting by index. The
  // video track must drop out of the answer.
  const std::vector<pl::TrackInfo> tracks{pl::TrackInfo{0, pl::TrackKind(pl::VideoTrack{}), "V"}, audio(2, "b"),
                                          audio(1, "a")};
  RawDb raw(db_path());
  ASSERT_EQ(raw.exec("UPDATE sessions SET tracks = '" + ovist_protocol::json::to_json(tracks) + "'"), "");
  const auto clip = add_clip();
  ok(library::sessions::delete_session(lib(), session_));
  const auto cut = make_clip(session_);
  // The session row is gone, so the tracks can come only from the clip named in the third
  // argument. Without it, as for orphan below, the insert still succeeds but the list is empty.
  ok(clips::insert_clip(lib(), cut, clip.id));
  const auto orphan = add_clip();
  auto damaged = add_clip();
  ASSERT_EQ(raw.exec("UPDATE clips SET tracks = 'not json' WHERE id = '" + damaged.id.to_string() + "'"), "");
  using Ids = std::vector<ovist_protocol::AudioTrackId>;
  const Ids both{ovist_protocol::AudioTrackId{"a"}, ovist_protocol::AudioTrackId{"b"}};
  EXPECT_EQ(ok(clips::clip_audio_tracks(lib(), clip.id)), std::optional<Ids>(both));
  EXPECT_EQ(ok(clips::clip_audio_tracks(lib(), cut.id)), std::optional<Ids>(both));
  EXPECT_EQ(ok(clips::clip_audio_tracks(lib(), orphan.id)), std::optional<Ids>(Ids{}));
  EXPECT_EQ(ok(clips::clip_audio_tracks(lib(), damaged.id)), std::optional<Ids>(Ids{}));
  EXPECT_EQ(ok(clips::get_clip(lib(), damaged.id))->clip, damaged) << "the rest of the clip reads";
  // Nothing known about the tracks is an empty list; no such clip is no value at all. Callers can
  // tell the two apart.
  EXPECT_EQ(ok(clips::clip_audio_tracks(lib(), ClipId::generate())), std::nullopt);
}

TEST_F(ClipsTest, AnImportSkipsThisPcsCopiesAndRecordsNothing) {
  record_changes();
  auto c = make_clip(session_);
  const auto other = DeviceId::generate();
  c.recorded_on = other;
  // Two of the four survive: the cloud and the other device's copy. Both entries for self_ are
  // dropped, the one that names a volume as well as the one that does not.
  c.placements = {placement(pl::PlacementLocation::cloud(), 1), placement(pl::PlacementLocation::device(other), 2),
                  placement(pl::PlacementLocation::device(self_), 3),
                  placement(pl::PlacementLocation::device(self_, VolumeId::generate()), 4)};
  ok(clips::import_clip(lib(), c));
  auto stored = ok(clips::get_clip(lib(), c.id));
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->clip.placements.size(), 2u);
  EXPECT_EQ(stored->clip.placements[0].location, pl::PlacementLocation::cloud());
  EXPECT_EQ(stored->clip.placements[1].location, pl::PlacementLocation::device(other));
  // A second import of the same clip adds nothing.
  c.placements = {placement(pl::PlacementLocation::device(DeviceId::generate()), 9)};
  ok(clips::import_clip(lib(), c));
  EXPECT_EQ(ok(clips::get_clip(lib(), c.id))->clip.placements.size(), 2u);
  EXPECT_TRUE(changes().empty());
}

TEST_F(ClipsTest, TheLatestClipIsReadyHasAFileAndIsNotTrashed) {
  EXPECT_FALSE(ok(clips::latest_clip(lib())));
  std::vector<pl::Clip> made;
  // Clips 1 and 2 qualify. Clip 3 is pending, 4 has no file, and 5 would win on its time of 9000
  // but goes to the trash below. With 1 and 2 both at 3000 the id decides, which gives 2.
  for (int n : {1, 2, 3, 4, 5}) {
    auto c = make_clip(session_, UnixMillis{n == 5 ? 9000 : 3000});
    c.id = numbered<ClipId>(n);
    if (n == 3) c.state = pl::ClipState{pl::ClipPending{}};
    ok(clips::insert_clip(lib(), c));
    if (n != 4) ok(clips::set_clip_file(lib(), c.id, "/c/" + std::to_string(n) + ".mp4"));
    made.push_back(c);
  }
  ok(clips::delete_clip(lib(), {made[4].id}, UnixMillis{1}));
  // Of the ready clips with a file at 3000, the greater id.
  EXPECT_EQ(ok(clips::latest_clip(lib()))->id, made[1].id);
}

TEST_F(ClipsTest, EditsWinAtTheStoredStampAndLoseOneMillisecondOlder) {
  const auto c = add_clip();
  record_changes();
  pl::ClipEdit first;
  first.title = "New";
  first.starred = true;
  ok(clips::update_clip(lib(), c.id, first, UnixMillis{100}));

  pl::ClipEdit tie;
  tie.title = "Tie";
  // An equal stamp wins, so of two edits at 100 the one applied later holds.
  auto tied = ok(clips::update_clip(lib(), c.id, tie, UnixMillis{100}));
  EXPECT_EQ(tied->title, "Tie");

  pl::ClipEdit mixed;
  mixed.title = "Late";
  mixed.starred = false;
  mixed.reviewed = true;
  // Stamps are kept per field. Title and starred stand at 100, so 99 loses on both; reviewed has
  // had no edit yet, so the same edit wins there.
  auto after = ok(clips::update_clip(lib(), c.id, mixed, UnixMillis{99}));
  EXPECT_EQ(after->title, "Tie");
  EXPECT_TRUE(after->starred);
  EXPECT_TRUE(after->reviewed);

  pl::ClipEdit stale;
  stale.title = "Stale";
  // An edit that loses throughout is no error: the clip comes back unchanged. An unknown clip
  // gives no value. Neither adds a row to the log.
  EXPECT_EQ(ok(clips::update_clip(lib(), c.id, stale, UnixMillis{1}))->title, "Tie");
  EXPECT_FALSE(ok(clips::update_clip(lib(), ClipId::generate(), stale, UnixMillis{1})));

  const auto log = changes();
  ASSERT_EQ(log.size(), 3u);
  // The log holds the part of an edit that took effect. The third row therefore has reviewed
  // alone, and a reader that replays it cannot bring back the title Late.
  pl::ClipEdit only_reviewed;
  only_reviewed.reviewed = true;
  EXPECT_EQ(log[2].get<cat::ClipEdited>()->edit, only_reviewed);
  EXPECT_EQ(change_times(), (std::vector<std::int64_t>{100, 100, 99}));
}

TEST_F(ClipsTest, DeleteAndRestoreFollowTheTrashStamp) {
  const auto a = add_clip();
  const auto b = add_clip();
  record_changes();
  EXPECT_EQ(ok(clips::delete_clip(lib(), {a.id, b.id, a.id, ClipId::generate()}, UnixMillis{50})),
            (std::vector<ClipId>{a.id, b.id}));
  EXPECT_EQ(changes().size(), 2u);
  // A restore older than the delete loses; a later one brings the clip back.
  EXPECT_TRUE(ok(clips::restore_clip(lib(), {a.id}, UnixMillis{49})).empty());
  const auto back = ok(clips::restore_clip(lib(), {a.id, a.id}, UnixMillis{60}));
  ASSERT_EQ(back.size(), 1u);
  EXPECT_FALSE(back[0].deleted_at);
  // A delete older than that restore leaves the clip live.
  EXPECT_TRUE(ok(clips::delete_clip(lib(), {a.id}, UnixMillis{55})).empty());
  // Trashing a trashed clip again keeps its first time.
  pl::ClipEdit del;
  del.deleted = true;
  // The edit wins on its stamp, 70 against 50, yet deleted_at stays at 50, so trashing again does
  // not postpone a purge.
  EXPECT_EQ(ok(clips::update_clip(lib(), b.id, del, UnixMillis{70}))->deleted_at, UnixMillis{50});
  EXPECT_EQ(changes().size(), 4u);
}

TEST_F(ClipsTest, PurgeKeepsTheCutOffAndStampsEveryPurgeAlike) {
  const auto keep = add_clip();
  const auto old1 = add_clip();
  const auto old2 = add_clip();
  const auto live = add_clip();
  // The cut-off is exclusive: trashed at 1000 stays under a purge at 1000, trashed at 999 goes.
  ok(clips::delete_clip(lib(), {keep.id}, UnixMillis{1000}));
  ok(clips::delete_clip(lib(), {old1.id, old2.id}, UnixMillis{999}));
  ok(set_clip_files(lib(), old1.id, "/c/old1.mp4", std::filesystem::path("/c/old1.jpg")));
  ok(clips::set_placement(lib(), old1.id, placement(pl::PlacementLocation::cloud(), 1)));
  record_changes();
  const auto purged = ok(clips::purge_deleted_clips(lib(), UnixMillis{1000}));
  std::set<ClipId> ids;
  for (const auto& r : purged) ids.insert(r.clip.id);
  EXPECT_EQ(ids, (std::set<ClipId>{old1.id, old2.id}));
  for (const auto& r : purged) {
    EXPECT_TRUE(r.clip.placements.empty());
    if (r.clip.id == old1.id) {
      // The rows no longer exist at this point, so the returned record is what still tells the
      // caller which files belonged to the clip.
      EXPECT_EQ(r.file, std::filesystem::path("/c/old1.mp4"));
      EXPECT_EQ(r.thumbnail, std::filesystem::path("/c/old1.jpg"));
    }
  }
  EXPECT_TRUE(ok(clips::get_clip(lib(), keep.id)));
  EXPECT_TRUE(ok(clips::get_clip(lib(), live.id)));
  EXPECT_EQ(count("clip_placements"), "0");
  const auto times = change_times();
  ASSERT_EQ(times.size(), 2u);
  EXPECT_EQ(times[0], times[1]);
  EXPECT_TRUE(changes()[0].is<cat::ClipPurged>());
}

TEST_F(ClipsTest, MediaUpdatesRecordTheWholeClipAndPathsRecordNothing) {
  const auto c = add_clip();
  ok(clips::delete_clip(lib(), {c.id}, UnixMillis{5}));
  record_changes();
  // Copied from the clip as it was before the delete, so its deleted_at is empty. The media update
  // must leave the trash alone: the recorded clip still has the stamp 5.
  auto media = c;
  media.range = pl::MediaRange{MediaTime{7}, MediaTime{8}};
  media.state = pl::ClipState{pl::ClipFailed{"boom"}};
  media.tags = {"x"};
  media.size = Bytes{42};
  ok(clips::update_clip_media(lib(), media));
  ok(clips::update_clip_media(lib(), make_clip(session_)));  // no such clip
  auto log = changes();
  ASSERT_EQ(log.size(), 1u);
  const auto& recorded = log[0].get<cat::ClipUpserted>()->clip;
  EXPECT_EQ(recorded.range, media.range);
  EXPECT_EQ(recorded.state, media.state);
  EXPECT_EQ(recorded.size, Bytes{42});
  EXPECT_EQ(recorded.deleted_at, UnixMillis{5});

  ok(clips::set_clip_file(lib(), c.id, "/c/a.mp4"));
  ok(clips::set_clip_thumbnail(lib(), c.id, "/c/a.jpg"));
  ok(clips::set_clip_file(lib(), c.id, "/c/b.mp4"));
  auto row = ok(clips::get_clip(lib(), c.id));
  EXPECT_EQ(row->file, std::filesystem::path("/c/b.mp4"));
  EXPECT_EQ(row->thumbnail, std::filesystem::path("/c/a.jpg"));
  // The byte C3 opens a two-byte UTF-8 sequence that has no second byte here. The path is refused,
  // and the message shows the byte as an escape so that it stays readable.
  EXPECT_EQ(fails(clips::set_clip_file(lib(), c.id, std::string("/c/\xc3"))).message(),
            "value cannot be stored: path `/c/\\xC3` is not valid UTF-8");
  EXPECT_EQ(changes().size(), 1u);
}

TEST_F(ClipsTest, PlacementsUpsertRecordAndRemove) {
  const auto c = add_clip();
  record_changes();
  const auto volume = pl::PlacementLocation::device(self_, VolumeId::generate());
  ok(clips::set_placement(lib(), c.id, placement(volume, 20, pl::PlacementState::copying)));
  // One location has one row, and the newcomer replaces it even with the older time of 10 against
  // 20. Unlike edits, placements have no latest-stamp rule.
  auto clip = ok(clips::set_placement(lib(), c.id, placement(volume, 10)));
  ASSERT_EQ(clip->placements.size(), 1u);
  EXPECT_EQ(clip->placements[0].state, pl::PlacementState::present);
  EXPECT_EQ(clip->placements[0].updated_at.value, 10);
  EXPECT_EQ(change_times(), (std::vector<std::int64_t>{20, 10}));

  EXPECT_THAT(fails(clips::set_placement(lib(), ClipId::generate(), placement(volume, 1))).message(),
              HasSubstr("FOREIGN KEY constraint failed"));
  EXPECT_EQ(changes().size(), 2u);

  // Two placements of one time come in location-text order.
  clip = ok(clips::record_placement(lib(), c.id, placement(pl::PlacementLocation::cloud(), 10)));
  ASSERT_EQ(clip->placements.size(), 2u);
  EXPECT_EQ(clip->placements[0].location, volume.to_key() < "cloud" ? volume : pl::PlacementLocation::cloud());
  // record_placement stores the copy without a row in the log, which set_placement would have
  // added.
  EXPECT_EQ(changes().size(), 2u);

  clip = ok(clips::remove_placement(lib(), c.id, volume));
  EXPECT_EQ(clip->placements.size(), 1u);
  // Removing what is not there succeeds and records nothing, so the log ends with two sets and one
  // removal.
  ok(clips::remove_placement(lib(), c.id, volume));
  EXPECT_FALSE(ok(clips::remove_placement(lib(), ClipId::generate(), volume)));
  const auto log = changes();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[2].get<cat::PlacementRemoved>()->location, volume);
}

TEST_F(ClipsTest, StoredPlacementsThatDoNotReadFailTheClip) {
  const auto c = add_clip();
  RawDb raw(db_path());
  struct Case {
    std::string location, state, message;
  };
  // The first has a state in the wrong case, the second a device followed by a colon with no
  // volume after it. One bad row fails the read of the clip; it is not left out quietly.
  const Case cases[] = {
      {"cloud", "Present", "placement state `Present`"},
      {self_.to_string() + ":", "present", "placement location `" + self_.to_string() + ":`"},
  };
  for (const auto& k : cases) {
    ASSERT_EQ(raw.exec("PRAGMA ignore_check_constraints = ON; DELETE FROM clip_placements; INSERT INTO "
                       "clip_placements VALUES ('" + c.id.to_string() + "', '" + k.location + "', '" + k.state +
                       "', 1, NULL, 1)"),
              "");
    EXPECT_EQ(fails(clips::get_clip(lib(), c.id)).message(),
              "database error: clip_placements row " + c.id.to_string() + " cannot be read: " + k.message);
  }
}

TEST_F(ClipsTest, PendingRangesIncludeTrashedPendingClipsOnly) {
  auto pending = make_clip(session_);
  pending.state = pl::ClipState{pl::ClipPending{}};
  pending.range = pl::MediaRange{MediaTime{1}, MediaTime{2}};
  ok(clips::insert_clip(lib(), pending));
  ok(clips::delete_clip(lib(), {pending.id}, UnixMillis{1}));
  add_clip();
  auto failed = make_clip(session_);
  failed.state = pl::ClipState{pl::ClipFailed{"x"}};
  ok(clips::insert_clip(lib(), failed));
  EXPECT_EQ(ok(clips::pending_ranges(lib(), session_)), std::vector<pl::MediaRange>{pending.range});
  EXPECT_TRUE(ok(clips::pending_ranges(lib(), SessionId::generate())).empty());
}

// Words are split at punctuation and underscores, quoted, and given a star so that they match as
// prefixes. Quoting makes NEAR a word to look for and not an operator of the query language. Text
// without a word gives no expression, and the search then runs without a text filter.
TEST(MatchExpression, QuotesEachWordAsAPrefix) {
  struct Case {
    std::string text;
    std::optional<std::string> expr;
  };
  const Case cases[] = {
      {"Ace round!", R"("Ace"* "round"*)"},
      {"ace_round 2", R"("ace"* "round"* "2"*)"},
      {"\xE0\xA4\xB9\xE0\xA4\xBF\xE0\xA4\x82\xE0\xA4\xA6\xE0\xA5\x80",
       "\"\xE0\xA4\xB9\xE0\xA4\xBF\xE0\xA4\x82\xE0\xA4\xA6\xE0\xA5\x80\"*"},
      {"?!", std::nullopt},
      {R"(say "NEAR(" x)", R"("say"* "NEAR"* "x"*)"},
  };
  for (const auto& c : cases) EXPECT_EQ(clips::match_expression(c.text), c.expr) << c.text;
}

class SearchTest : public ClipsTest {
 protected:
  pl::LibraryQuery query() { return pl::LibraryQuery{}; }
  std::vector<ClipId> ids(const clips::ClipPage& page) {
    std::vector<ClipId> out;
    for (const auto& c : page.clips) out.push_back(c.id);
    return out;
  }
  clips::ClipPage search(pl::LibraryQuery q) { return ok(clips::search(lib(), std::move(q))); }
};

TEST_F(SearchTest, PageSizesAndCursors) {
  // One more than the largest page, so that the cap of 200 shows. A missing limit means 50, and 0
  // is raised to 1.
  for (int i = 0; i < 201; ++i) add_clip(UnixMillis{1000 + i});
  struct Case {
    std::optional<std::uint32_t> limit;
    std::size_t size;
  };
  for (const Case& c : {Case{std::nullopt, 50}, Case{0, 1}, Case{1000, 200}}) {
    auto q = query();
    q.limit = c.limit;
    EXPECT_EQ(search(q).clips.size(), c.size);
  }
  RawDb raw(db_path());
  ASSERT_EQ(raw.exec("DELETE FROM clips WHERE created_at > 1002"), "");
  auto q = query();
  q.limit = 3;
  // The delete left clips at 1000, 1001 and 1002, which fill the page of three exactly. A full
  // page with nothing after it gives no cursor; the clip at 500 then makes a second page.
  EXPECT_FALSE(search(q).next_cursor);
  const auto extra = add_clip(UnixMillis{500});
  auto first = search(q);
  ASSERT_TRUE(first.next_cursor);
  q.cursor = first.next_cursor;
  EXPECT_EQ(ids(search(q)), std::vector<ClipId>{extra.id});

  q.cursor = "abc";
  EXPECT_EQ(fails(clips::search(lib(), q)).message(), "invalid cursor `abc`");
}

TEST_F(SearchTest, ClipsOfOneTimeAcrossAPageBoundaryEachAppearOnce) {
  std::vector<ClipId> made;
  for (int n = 1; n <= 3; ++n) {
    // All three share the time 42, so the id alone orders them: 3 and 2 on the first page, 1 on
    // the next. A cursor holding just the time would skip clip 1 or repeat the others.
    auto c = make_clip(session_, UnixMillis{42});
    c.id = numbered<ClipId>(n);
    ok(clips::insert_clip(lib(), c));
    made.push_back(c.id);
  }
  auto q = query();
  q.limit = 2;
  auto first = search(q);
  EXPECT_EQ(ids(first), (std::vector<ClipId>{made[2], made[1]}));
  // The cursor's id in capitals continues at the same place.
  std::string cursor = *first.next_cursor;
  std::transform(cursor.begin(), cursor.end(), cursor.begin(), ::toupper);
  q.cursor = cursor;
  EXPECT_EQ(ids(search(q)), std::vector<ClipId>{made[0]});
}

TEST_F(SearchTest, TextMatchesTitlesTagsGamesAndTheSessionsMaps) {
  auto a = make_clip(session_, UnixMillis{3});
  a.title = "Café clutch";
  a.tags = {"highlight"};
  ok(clips::insert_clip(lib(), a));
  const auto other = add_session();
  auto b = make_clip(other, UnixMillis{2});
  b.title = "quiet";
  b.game = ovist_protocol::games::GameRef{ovist_protocol::GameId{"valorant"}, "Valorant"};
  ok(clips::insert_clip(lib(), b));
  ovist_protocol::games::MatchSummary match;
  match.map = "Ascent";
  // The map is set after b was stored, so a session's later matches have to be searchable for
  // clips that already exist.
  ok(library::sessions::set_matches(lib(), other, {match}));

  struct Case {
    std::string text;
    std::vector<ClipId> found;
  };
  // Accents and case are ignored, words may come in any order, and all must be found in the same
  // clip: clutch and quiet sit in different clips and find nothing. Text without words does not
  // filter.
  const Case cases[] = {
      {"cafe", {a.id}},        {"CLUT caf", {a.id}}, {"high", {a.id}},  {"valo", {b.id}},
      {"ascent", {b.id}},      {"?!", {a.id, b.id}}, {"\"", {a.id, b.id}}, {"nothing", {}},
      {"clutch quiet", {}},
  };
  for (const auto& c : cases) {
    auto q = query();
    q.text = c.text;
    EXPECT_EQ(ids(search(q)), c.found) << c.text;
  }
  auto q = query();
  q.game = ovist_protocol::GameId{"valorant"};
  EXPECT_EQ(ids(search(q)), std::vector<ClipId>{b.id});
}

TEST_F(SearchTest, FiltersCombineWithTheTrashAndTimes) {
  auto a = add_clip(UnixMillis{10});
  auto b = add_clip(UnixMillis{20});
  auto c = add_clip(UnixMillis{30});
  pl::ClipEdit star;
  star.starred = true;
  ok(clips::update_clip(lib(), b.id, star, UnixMillis{1}));
  ok(clips::delete_clip(lib(), {c.id}, UnixMillis{1}));
  auto q = query();
  EXPECT_EQ(ids(search(q)), (std::vector<ClipId>{b.id, a.id}));
  q.include_deleted = true;
  EXPECT_EQ(ids(search(q)), (std::vector<ClipId>{c.id, b.id, a.id}));
  // The range takes in from and leaves out to: 20 is in, 30 is not. Trashed clips are still
  // included here, so c is missing because of its time.
  q.from = UnixMillis{20};
  q.to = UnixMillis{30};
  EXPECT_EQ(ids(search(q)), std::vector<ClipId>{b.id});
  q = query();
  q.starred = false;
  EXPECT_EQ(ids(search(q)), std::vector<ClipId>{a.id});
  q = query();
  q.session_id = SessionId::generate();
  EXPECT_TRUE(search(q).clips.empty());
  q = query();
  q.recorded_on = self_;
  EXPECT_EQ(search(q).clips.size(), 2u);
}

TEST_F(SearchTest, StoredAtMatchesPresentCopiesOnlyAndADeviceCoversItsVolumes) {
  const auto volume_a = VolumeId::generate();
  const auto volume_b = VolumeId::generate();
  auto on_a = add_clip(UnixMillis{4});
  auto on_device = add_clip(UnixMillis{3});
  auto copying = add_clip(UnixMillis{2});
  auto in_cloud = add_clip(UnixMillis{1});
  ok(clips::set_placement(lib(), on_a.id, placement(pl::PlacementLocation::device(self_, volume_a), 1)));
  ok(clips::set_placement(lib(), on_device.id, placement(pl::PlacementLocation::device(self_), 1)));
  // The one copy on volume_b is unfinished, so neither the volume nor the whole device finds this
  // clip.
  ok(clips::set_placement(lib(), copying.id,
                          placement(pl::PlacementLocation::device(self_, volume_b), 1, pl::PlacementState::copying)));
  ok(clips::set_placement(lib(), in_cloud.id, placement(pl::PlacementLocation::cloud(), 1)));
  struct Case {
    pl::PlacementLocation at;
    std::vector<ClipId> found;
  };
  // A device matches its copies with or without a volume, but a volume does not match a copy that
  // names just the device: on_device is missing under volume_a.
  const Case cases[] = {
      {pl::PlacementLocation::device(self_), {on_a.id, on_device.id}},
      {pl::PlacementLocation::device(self_, volume_a), {on_a.id}},
      {pl::PlacementLocation::device(self_, volume_b), {}},
      {pl::PlacementLocation::cloud(), {in_cloud.id}},
  };
  for (const auto& c : cases) {
    auto q = query();
    q.stored_at = c.at;
    const auto page = search(q);
    EXPECT_EQ(ids(page), c.found) << c.at.to_key();
    for (const auto& clip : page.clips) EXPECT_FALSE(clip.placements.empty());
  }
}

TEST_F(SearchTest, CommonAndRareWordsPageAlike) {
  // "common" is in every title, "rare" in every fiftieth: the two plans must give the same order.
  std::vector<ClipId> all, rare;
  for (int i = 0; i < 300; ++i) {
    // i / 2 gives two neighbours the same time, 0 and 1 both at 1000. With a page of 7 some pairs
    // are split between pages, so ties are tested as well.
    auto c = make_clip(session_, UnixMillis{1000 + i / 2});
    c.title = i % 50 == 0 ? "common rare" : "common";
    ok(clips::insert_clip(lib(), c));
    all.push_back(c.id);
    if (i % 50 == 0) rare.push_back(c.id);
  }
  ok(clips::delete_clip(lib(), {all.back()}, UnixMillis{1}));
  auto q = query();
  q.limit = 7;
  for (const std::string text : {"common", "rare"}) {
    q.text = text;
    q.cursor.reset();
    std::vector<ClipId> seen;
    for (;;) {
      auto page = search(q);
      for (const auto& c : page.clips) seen.push_back(c.id);
      // The 299 live common clips take 43 pages, 42 full and one of 5; the six rare ones fit on
      // one.
      if (!page.next_cursor) break;
      q.cursor = page.next_cursor;
    }
    // Everything but the trashed clip, each once, newest first.
    auto expected = text == "common" ? all : rare;
    expected.erase(std::remove(expected.begin(), expected.end(), all.back()), expected.end());
    std::vector<std::pair<std::int64_t, std::string>> keys;
    for (const auto& id : expected) keys.push_back({ok(clips::get_clip(lib(), id))->clip.created_at.value, id.to_string()});
    std::sort(keys.rbegin(), keys.rend());
    std::vector<ClipId> want;
    for (const auto& k : keys) want.push_back(*ClipId::parse(k.second));
    EXPECT_EQ(seen, want) << text;
  }
}

TEST_F(SearchTest, APageReadsItsPlacementsInOneStatement) {
  for (int i = 0; i < 5; ++i) {
    auto c = add_clip(UnixMillis{100 + i});
    ok(clips::record_placement(lib(), c.id, placement(pl::PlacementLocation::cloud(), 1)));
    ok(clips::record_placement(lib(), c.id, placement(pl::PlacementLocation::device(self_), 2)));
  }
  // Counts the statements that read placements while the search runs.
  static int reads = 0;
  // The callback must convert to a plain C function pointer and so cannot capture, which is why
  // the count is static. It is set back here because a static keeps its value if the test runs
  // again.
  reads = 0;
  const auto trace = [](unsigned, void*, void* stmt, void*) -> int {
    if (std::string_view(sqlite3_sql(static_cast<sqlite3_stmt*>(stmt))).find("FROM clip_placements") !=
        std::string_view::npos)
      ++reads;
    return 0;
  };
  // A trace belongs to one connection, so it is set on the library's own through call, and taken
  // off again before the results are checked.
  ok(lib().call([trace](library::Db& db) -> library::LibraryResult<void> {
    sqlite3_trace_v2(db.conn.raw(), SQLITE_TRACE_STMT, trace, nullptr);
    return {};
  }));
  const auto page = search(query());
  ok(lib().call([](library::Db& db) -> library::LibraryResult<void> {
    sqlite3_trace_v2(db.conn.raw(), 0, nullptr, nullptr);
    return {};
  }));
  ASSERT_EQ(page.clips.size(), 5u);
  for (const auto& c : page.clips) EXPECT_EQ(c.placements.size(), 2u);
  // Five clips with two placements each, yet one read: a statement per clip would give 5.
  EXPECT_EQ(reads, 1);
}

}  // namespace
}  // namespace ovist_recorder::testing
