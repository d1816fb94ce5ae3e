// Sessions in the library: records and their change rows, paging, statistics, segments and the
// live window, trash, delete and folder moves.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <set>

#include "library_ops_support.h"

namespace ovist_recorder::testing {
namespace {

namespace sessions = library::sessions;
namespace games = ovist_protocol::games;
using ::testing::HasSubstr;

// Media times count microseconds; the helpers below take whole seconds and multiply by this.
constexpr std::int64_t kOneSec = 1'000'000;

class SessionsTest : public LibraryOpsTest {
 protected:
  // Stores one segment with times in seconds. The path lies in the folder that `new_session` gives
  // the session, with the sequence number as file name.
  void seal(const SessionId& s, std::uint32_t seq, std::int64_t start_s, std::int64_t duration_s,
            std::uint64_t size = 100) {
    ok(sessions::insert_segment(
        lib(),
        pl::SegmentInfo{s, SegmentSeq{seq}, MediaTime{start_s * kOneSec}, MediaTime{duration_s * kOneSec}, Bytes{size}},
        "/v/A/" + s.to_string() + "/" + std::to_string(seq) + ".mp4"));
  }
  std::int64_t sealed_until(const SessionId& s) {
    // The session must exist, because an unknown one has no window to dereference.
    return ok(sessions::live_window(lib(), s))->sealed_until.value;
  }
};

TEST_F(SessionsTest, InsertRecordsALiveSessionWithItsCopyingPlacement) {
  // Switched on before the insert, since the insert's own change row is what the test looks at.
  record_changes();
  const auto id = add_session(UnixMillis{1234});
  const auto log = changes();
  ASSERT_EQ(log.size(), 1u);
  const auto* up = log[0].get<cat::SessionUpserted>();
  ASSERT_NE(up, nullptr);
  EXPECT_EQ(up->session.id, id);
  // A session's size is the sum of its segments, and this one has none yet.
  EXPECT_EQ(up->session.size.value, 0u);
  EXPECT_TRUE(up->session.state.is<pl::LiveSession>());
  ASSERT_EQ(up->session.placements.size(), 1u);
  EXPECT_EQ(up->session.placements[0].location, pl::PlacementLocation::device(self_));
  EXPECT_EQ(up->session.placements[0].state, pl::PlacementState::copying);
  // The placement takes its time from the start of the session.
  EXPECT_EQ(up->session.placements[0].updated_at.value, 1234);
  // The logged record and a fresh read must agree, so a reader of the log sees the same session as
  // a reader of the library.
  EXPECT_EQ(ok(sessions::get_session(lib(), id)), up->session);
}

TEST_F(SessionsTest, EndingTwiceEndsOnceAndRecordsOnce) {
  const auto id = add_session();
  record_changes();
  // The result counts the sessions that were ended: 1 the first time, then 0 for one already ended
  // and 0 for an unknown id.
  EXPECT_EQ(ok(sessions::end_session(lib(), id, UnixMillis{9000})), 1);
  EXPECT_EQ(ok(sessions::end_session(lib(), id, UnixMillis{9500})), 0);
  EXPECT_EQ(ok(sessions::end_session(lib(), SessionId::generate(), UnixMillis{9500})), 0);
  const auto log = changes();
  ASSERT_EQ(log.size(), 1u);
  const auto& s = log[0].get<cat::SessionUpserted>()->session;
  ASSERT_TRUE(s.state.is<pl::EndedSession>());
  // Still the first time; the second call with 9500 changed nothing.
  EXPECT_EQ(s.state.get<pl::EndedSession>()->ended_at.value, 9000);
  // An ended session without kept footage has no copy on this PC.
  EXPECT_TRUE(s.placements.empty());
  // Writes on an unknown session succeed and record nothing.
  ok(sessions::set_session_kind(lib(), SessionId::generate(), pl::SessionKind::buffer));
  ok(sessions::set_matches(lib(), SessionId::generate(), {}));
  EXPECT_EQ(changes().size(), 1u);
}

TEST_F(SessionsTest, PagesAreKeyedAndTheLastOneHasNoCursor) {
  struct Case {
    int sessions;
    std::vector<std::size_t> pages;
  };
  // With pages of 50, 120 sessions leave a short last page. With 100 the last page is full, and
  // must still say that nothing follows.
  for (const Case& c : {Case{120, {50, 50, 20}}, Case{100, {50, 50}}}) {
    RawDb raw(db_path());
    // Clears the sessions of the case before, so each case counts its own.
    ASSERT_EQ(raw.exec("DELETE FROM sessions"), "");
    for (int i = 0; i < c.sessions; ++i) add_session(UnixMillis{1000 + i});
    std::optional<library::ListCursor> cursor;
    std::set<std::string> seen;
    for (std::size_t p = 0; p < c.pages.size(); ++p) {
      auto page = ok(sessions::list_sessions(lib(), cursor, 50));
      EXPECT_EQ(page.sessions.size(), c.pages[p]) << c.sessions << " page " << p;
      // `insert` reports false for an id already seen, so a session listed on two pages fails
      // here.
      for (const auto& s : page.sessions) EXPECT_TRUE(seen.insert(s.id.to_string()).second);
      const bool last = p + 1 == c.pages.size();
      ASSERT_EQ(page.next_cursor.has_value(), !last) << c.sessions << " page " << p;
      if (!last) cursor = *library::parse_cursor(*page.next_cursor);
    }
    // Together with the check for repeats, this proves that no session was lost between pages.
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(c.sessions));
  }
  // A limit of 0 is accepted and gives an empty page.
  EXPECT_TRUE(ok(sessions::list_sessions(lib(), std::nullopt, 0)).sessions.empty());
}

TEST_F(SessionsTest, SessionsOfOneMillisecondAcrossAPageBoundaryEachAppearOnce) {
  std::vector<SessionId> ids;
  for (int i = 1; i <= 3; ++i) {
    // Fixed ids are needed here: the start times are equal, so the id alone decides the order, and
    // random ids would make it unpredictable.
    ids.push_back(numbered<SessionId>(i));
    ok(sessions::insert_session(lib(), new_session(ids.back(), UnixMillis{777})));
  }
  auto first = ok(sessions::list_sessions(lib(), std::nullopt, 2));
  ASSERT_EQ(first.sessions.size(), 2u);
  // Sessions are listed newest first and, within one time, by falling id. The first page therefore
  // holds 3 and 2, and leaves 1 for the second.
  EXPECT_EQ(first.sessions[0].id, ids[2]);
  EXPECT_EQ(first.sessions[1].id, ids[1]);
  // A cursor whose id is written in capitals continues at the same place.
  auto cursor = *library::parse_cursor(*first.next_cursor);
  std::transform(cursor.id.begin(), cursor.id.end(), cursor.id.begin(), ::toupper);
  auto second = ok(sessions::list_sessions(lib(), cursor, 2));
  ASSERT_EQ(second.sessions.size(), 1u);
  EXPECT_EQ(second.sessions[0].id, ids[0]);
  EXPECT_FALSE(second.next_cursor);
}

TEST_F(SessionsTest, TrashedSessionsLeaveTheListButStayReadableAndCounted) {
  const auto a = add_session(UnixMillis{10});
  const auto b = add_session(UnixMillis{20});
  // Just ended sessions can be trashed, so `a` is ended first while `b` stays live.
  end(a);
  EXPECT_EQ(ok(sessions::trash_session(lib(), {a}, UnixMillis{6000})), std::vector<SessionId>{a});
  auto page = ok(sessions::list_sessions(lib(), std::nullopt, 50));
  ASSERT_EQ(page.sessions.size(), 1u);
  EXPECT_EQ(page.sessions[0].id, b);
  EXPECT_TRUE(ok(sessions::get_session(lib(), a)));
  const auto stats = ok(sessions::library_stats(lib()));
  // The trashed session still counts, and its start at 10 is still the oldest.
  EXPECT_EQ(stats.sessions, 2u);
  EXPECT_EQ(stats.oldest_session_at, UnixMillis{10});
}

TEST_F(SessionsTest, StatsCountEveryPresentCopyOnThisPcAndTheStoredBytes) {
  const auto s = add_session();
  seal(s, 0, 0, 2, 300);
  auto clip = make_clip(s);
  const auto volume_a = VolumeId::generate();
  const auto volume_b = VolumeId::generate();
  // Five copies of one clip. The two present ones on this PC's volumes count as local; the one
  // still copying, the one on another device and the one in the cloud do not.
  clip.placements = {
      pl::MediaPlacement{pl::PlacementLocation::device(self_, volume_a), pl::PlacementState::present, 1, {}, {}},
      pl::MediaPlacement{pl::PlacementLocation::device(self_, volume_b), pl::PlacementState::present, 1, {}, {}},
      pl::MediaPlacement{pl::PlacementLocation::device(self_), pl::PlacementState::copying, 1, {}, {}},
      pl::MediaPlacement{pl::PlacementLocation::device(DeviceId::generate()), pl::PlacementState::present, 1, {}, {}},
      pl::MediaPlacement{pl::PlacementLocation::cloud(), pl::PlacementState::present, 1, {}, {}},
  };
  clip.size = Bytes{50};
  ok(library::clips::insert_clip(lib(), clip));
  auto stats = ok(sessions::library_stats(lib()));
  EXPECT_EQ(stats.local_clips, 2u);
  // The clip itself counts once, however many copies it has.
  EXPECT_EQ(stats.clips, 1u);
  EXPECT_EQ(stats.bytes.value, 300u);  // the clip has no file yet
  // The clip's 50 bytes join the total once it has a file: 300 for the segment plus 50 makes 350.
  ok(library::clips::set_clip_file(lib(), clip.id, "/v/A/clip.mp4"));
  EXPECT_EQ(ok(sessions::library_stats(lib())).bytes.value, 350u);
  EXPECT_EQ(ok(sessions::storage_total(lib())).value, 350u);
}

TEST_F(SessionsTest, StoredValuesThatDoNotReadFailTheRead) {
  const auto id = add_session();
  RawDb raw(db_path());
  // The schema refuses other kinds; a row that got one anyway must not read as a session.
  ASSERT_EQ(raw.exec("PRAGMA ignore_check_constraints = ON; UPDATE sessions SET kind = 'x'"), "");
  // Asking for the session by id reports the bad value, while the list below leaves the row out
  // and succeeds.
  auto e = fails(sessions::get_session(lib(), id));
  EXPECT_THAT(e.message(), HasSubstr("unknown session kind `x`"));
  EXPECT_TRUE(ok(sessions::list_sessions(lib(), std::nullopt, 50)).sessions.empty()) << "the page leaves it out";
  // The kind is put back to a valid one, so the error that follows comes from the broken JSON in
  // `tracks` and not from the kind.
  ASSERT_EQ(raw.exec("PRAGMA ignore_check_constraints = ON; UPDATE sessions SET kind = 'full', tracks = '{'"), "");
  EXPECT_THAT(fails(sessions::get_session(lib(), id)).message(),
              HasSubstr("database error: Conversion error from type Text at index: 7, "));
}

// A row that does not read is left out of its page, which still knows that a row follows it:
// a page fetched one row past its size would end at a damaged row and hide the rest.
TEST_F(SessionsTest, ADamagedRowIsLeftOutOfItsPageAndTheNextPageStillFollows) {
  const auto oldest = add_session(UnixMillis{10});
  const auto damaged = add_session(UnixMillis{20});
  const auto newest = add_session(UnixMillis{30});
  RawDb raw(db_path());
  ASSERT_EQ(raw.exec("UPDATE sessions SET tracks = '{' WHERE id = '" + damaged.to_string() + "'"), "");
  // A page of one. The list runs newest first, so the damaged row comes right after this page.
  const auto first = ok(sessions::list_sessions(lib(), std::nullopt, 1));
  ASSERT_EQ(first.sessions.size(), 1u);
  EXPECT_EQ(first.sessions[0].id, newest);
  // The cursor must be there even though the very next row cannot be read.
  ASSERT_TRUE(first.next_cursor);
  const auto second = ok(sessions::list_sessions(lib(), *library::parse_cursor(*first.next_cursor), 1));
  ASSERT_EQ(second.sessions.size(), 1u);
  // The second page passes over the damaged row and fills its one place with the oldest session.
  EXPECT_EQ(second.sessions[0].id, oldest);
  EXPECT_FALSE(second.next_cursor);
}

TEST_F(SessionsTest, APathThatIsNotUtf8IsRefused) {
  auto s = new_session(SessionId::generate());
  // The byte 0xFF occurs nowhere in valid UTF-8.
  s.dir = std::string("/v/A/bad\xff");
  EXPECT_EQ(fails(sessions::insert_session(lib(), s)).message(),
            "value cannot be stored: path `/v/A/bad\\xFF` is not valid UTF-8");
  // The refused insert must not leave a row behind.
  EXPECT_FALSE(ok(sessions::get_session(lib(), s.id)));
}

TEST_F(SessionsTest, SealedUntilOnlyGrowsAndDroppedSegmentsLeaveTheWindow) {
  const auto s = add_session();
  // Four segments of two seconds, placed end to end, cover 0 to 8 seconds.
  for (std::uint32_t seq = 0; seq < 4; ++seq) seal(s, seq, 2 * seq, 2);
  EXPECT_EQ(sealed_until(s), 8 * kOneSec);
  // This one runs from 3 to 5 seconds and ends before the edge at 8, so the edge must stay where
  // it is.
  seal(s, 4, 3, 2);
  EXPECT_EQ(sealed_until(s), 8 * kOneSec);
  // Five segments of 100 bytes each.
  EXPECT_EQ(ok(sessions::get_session(lib(), s))->size.value, 500u);

  ok(sessions::drop_segment(lib(), s, {SegmentSeq{0}, SegmentSeq{1}}, UnixMillis{100}));
  // Dropping a segment again succeeds but keeps its first drop time, as the check for 100 further
  // down shows. An empty list succeeds as well.
  ok(sessions::drop_segment(lib(), s, {SegmentSeq{1}}, UnixMillis{200}));
  ok(sessions::drop_segment(lib(), s, {}, UnixMillis{300}));
  const auto window = ok(sessions::live_window(lib(), s));
  // The edge stays at 8 seconds although segments have gone.
  EXPECT_EQ(window->sealed_until.value, 8 * kOneSec);
  // Segments 2, 3 and 4 start at 4, 6 and 3 seconds. The window begins at the earliest start,
  // which here is not that of the lowest number.
  EXPECT_EQ(window->first_start, MediaTime{3 * kOneSec});
  EXPECT_FALSE(window->ended);
  std::vector<std::uint32_t> kept;
  for (const auto& row : ok(sessions::list_segments(lib(), s))) kept.push_back(row.segment.seq.value);
  EXPECT_EQ(kept, (std::vector<std::uint32_t>{2, 3, 4}));
  // A dropped segment can no longer be read through the library, though its row stays in the table
  // with a drop time.
  EXPECT_FALSE(ok(sessions::get_segment(lib(), s, SegmentSeq{0})));
  const auto two = ok(sessions::get_segment(lib(), s, SegmentSeq{2}));
  ASSERT_TRUE(two);
  EXPECT_EQ(two->segment.start.value, 4 * kOneSec);
  EXPECT_EQ(two->path, "/v/A/" + s.to_string() + "/2.mp4");
  // Dropped segments leave the session's size: three of 100 bytes remain.
  EXPECT_EQ(ok(sessions::get_session(lib(), s))->size.value, 300u);
  RawDb raw(db_path());
  EXPECT_EQ(raw.one("SELECT dropped_at FROM segments WHERE seq = 1"), "100");

  ok(sessions::drop_segment(lib(), s, {SegmentSeq{2}, SegmentSeq{3}, SegmentSeq{4}}, UnixMillis{400}));
  // With every segment dropped the window still exists but has no start. An unknown session has no
  // window at all.
  EXPECT_FALSE(ok(sessions::live_window(lib(), s))->first_start);
  EXPECT_FALSE(ok(sessions::live_window(lib(), SessionId::generate())));
}

TEST_F(SessionsTest, SegmentConstraintsFailWithoutRaisingTheEdge) {
  const auto s = add_session();
  seal(s, 0, 0, 2);
  // Reuses number 0 with an end at 11 seconds. Had the edge been raised apart from the insert, it
  // would now stand at 11 instead of 2.
  auto again = sessions::insert_segment(
      lib(), pl::SegmentInfo{s, SegmentSeq{0}, MediaTime{10 * kOneSec}, MediaTime{kOneSec}, Bytes{1}}, "/x");
  EXPECT_EQ(fails(std::move(again)).message(),
            "database error: UNIQUE constraint failed: segments.session_id, segments.seq");
  EXPECT_EQ(sealed_until(s), 2 * kOneSec);
  // A segment needs its session, so an id that was never stored is refused by the foreign key.
  auto orphan = sessions::insert_segment(
      lib(), pl::SegmentInfo{SessionId::generate(), SegmentSeq{0}, MediaTime{0}, MediaTime{kOneSec}, Bytes{1}}, "/x");
  EXPECT_EQ(fails(std::move(orphan)).message(), "database error: FOREIGN KEY constraint failed");
}

TEST_F(SessionsTest, EndedSessionsAreListedOldestEndFirstWithTheirTrashTime) {
  // A live session, which must be missing from the list of ended ones.
  add_session();
  const auto a = add_session();
  const auto b = add_session();
  seal(a, 0, 0, 2, 70);
  // Ended in the opposite order to their creation, so the list cannot pass by following insertion
  // order.
  end(b, UnixMillis{100});
  end(a, UnixMillis{200});
  ok(sessions::trash_session(lib(), {a}, UnixMillis{300}));
  const auto rows = ok(sessions::ended_sessions(lib()));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, b);
  EXPECT_FALSE(rows[0].deleted_at);
  EXPECT_EQ(rows[1].id, a);
  EXPECT_EQ(rows[1].size.value, 70u);
  // Trashing does not take a session off this list; it fills in the time, which is empty for `b`.
  EXPECT_EQ(rows[1].deleted_at, UnixMillis{300});
  EXPECT_EQ(rows[1].dir, "/v/A/" + a.to_string());
  EXPECT_EQ(ok(sessions::session_dir(lib(), a)), std::filesystem::path("/v/A/" + a.to_string()));
  EXPECT_FALSE(ok(sessions::session_dir(lib(), SessionId::generate())));
}

TEST_F(SessionsTest, TrashTakesEndedSessionsOnceAndRestoreBringsThemBack) {
  const auto live = add_session();
  const auto ended = add_session();
  end(ended);
  // Mixes a live session, an unknown one and the same ended one twice. The result must name just
  // the ended one, and once.
  const auto trashed = ok(sessions::trash_session(lib(), {live, ended, SessionId::generate(), ended}, UnixMillis{7}));
  EXPECT_EQ(trashed, std::vector<SessionId>{ended});
  // A second trashing takes nothing, and the stored time stays 7 rather than 8.
  EXPECT_TRUE(ok(sessions::trash_session(lib(), {ended}, UnixMillis{8})).empty());
  RawDb raw(db_path());
  EXPECT_EQ(raw.one("SELECT deleted_at FROM sessions WHERE id = '" + ended.to_string() + "'"), "7");
  // The live session was never trashed and the repeated id is given back once, so one session is
  // restored.
  const auto restored = ok(sessions::restore_session(lib(), {live, ended, ended}));
  ASSERT_EQ(restored.size(), 1u);
  EXPECT_EQ(restored[0].id, ended);
  EXPECT_EQ(ok(sessions::list_sessions(lib(), std::nullopt, 50)).sessions.size(), 2u);
}

TEST_F(SessionsTest, DeleteKeepsClipsAndRecordsTheRemovedCopy) {
  const auto s = add_session();
  seal(s, 0, 0, 2);
  auto clip = make_clip(s);
  // The clip, the segment and the event are stored before recording starts, which leaves the
  // delete as the one source of change rows.
  ok(library::clips::insert_clip(lib(), clip));
  games::GameEvent event;
  event.session_id = s;
  event.game = ovist_protocol::GameId{"g"};
  event.kind = games::GameEventKind{games::Bookmark{}};
  ok(sessions::insert_game_event(lib(), event));
  record_changes();
  ok(sessions::delete_session(lib(), s));
  // Deleting an unknown session succeeds and records nothing, so the log below still has one row.
  ok(sessions::delete_session(lib(), SessionId::generate()));
  RawDb raw(db_path());
  EXPECT_EQ(raw.one("SELECT COUNT(*) FROM segments"), "0");
  EXPECT_EQ(raw.one("SELECT COUNT(*) FROM game_events"), "0");
  // The segments and game events go with the session, but a clip cut from it outlives it.
  EXPECT_TRUE(ok(library::clips::get_clip(lib(), clip.id)));
  const auto log = changes();
  ASSERT_EQ(log.size(), 1u);
  const auto* removed = log[0].get<cat::PlacementRemoved>();
  ASSERT_NE(removed, nullptr);
  EXPECT_EQ(removed->entity, cat::CatalogEntity{cat::SessionEntity{s}});
  // The location names no volume, because this session was never given one.
  EXPECT_EQ(removed->location, pl::PlacementLocation::device(self_));
}

TEST_F(SessionsTest, MovesRewriteWholePathComponentsAndRecordTheOldCopy) {
  const auto volume_a = VolumeId::generate();
  const auto volume_b = VolumeId::generate();
  const auto id = SessionId::generate();
  auto s = new_session(id);
  s.dir = "/v/A/s1";
  ok(sessions::insert_session(lib(), s));
  // The session needs a volume before the moves, since comparing the old volume with the new one
  // decides whether a removal is recorded.
  ok(sessions::set_session_volume(lib(), id, volume_a));
  const auto segment = [&](std::uint32_t seq, std::string path) {
    ok(sessions::insert_segment(
        lib(), pl::SegmentInfo{id, SegmentSeq{seq}, MediaTime{seq * kOneSec}, MediaTime{kOneSec}, Bytes{1}}, path));
  };
  segment(0, "/v/A/s1/0.mp4");
  // Shares the text `/v/A/s1` with the session's folder but lies in another one. A plain text
  // replacement would wrongly rewrite it.
  segment(1, "/v/A/s1-old/1.mp4");
  segment(2, "/elsewhere/2.mp4");

  record_changes();
  // Within one volume: only the session's new record.
  EXPECT_EQ(ok(sessions::move_session_dir(lib(), id, "/v/A/s2", volume_a)), std::filesystem::path("/v/A/s1"));
  auto log = changes();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(log[0].is<cat::SessionUpserted>());

  // From another volume: the old copy's removal first.
  EXPECT_EQ(ok(sessions::move_session_dir(lib(), id, "/v/B/s2", volume_b)), std::filesystem::path("/v/A/s2"));
  log = changes();
  // `changes()` returns the whole log, so the first move's row is still at 0 and the second move
  // added rows 1 and 2.
  ASSERT_EQ(log.size(), 3u);
  const auto* removed = log[1].get<cat::PlacementRemoved>();
  ASSERT_NE(removed, nullptr);
  EXPECT_EQ(removed->location, pl::PlacementLocation::device(self_, volume_a));
  const auto* up = log[2].get<cat::SessionUpserted>();
  ASSERT_NE(up, nullptr);
  EXPECT_EQ(up->session.placements[0].location, pl::PlacementLocation::device(self_, volume_b));

  std::vector<std::string> paths;
  for (const auto& row : ok(sessions::list_segments(lib(), id))) paths.push_back(row.path.string());
  // Segment 0 followed both moves, from `/v/A/s1` through `/v/A/s2` to `/v/B/s2`. The other two
  // lie outside the folder and keep their paths.
  EXPECT_EQ(paths, (std::vector<std::string>{"/v/B/s2/0.mp4", "/v/A/s1-old/1.mp4", "/elsewhere/2.mp4"}));
  // Moving an unknown session gives no old folder and adds no change row.
  EXPECT_FALSE(ok(sessions::move_session_dir(lib(), SessionId::generate(), "/x", volume_a)));
  EXPECT_EQ(changes().size(), 3u);
}

TEST_F(SessionsTest, GameEventsOfOneTimeListInInsertionOrder) {
  const auto s = add_session();
  record_changes();
  // "b" goes in before "a" at the same media time, so sorting by name would swap them.
  for (const char* name : {"b", "a"}) {
    games::GameEvent e;
    e.session_id = s;
    e.at = MediaTime{5};
    e.game = ovist_protocol::GameId{"g"};
    e.kind = games::GameEventKind{games::Objective{name}};
    // One half is exact in binary, so it can be compared for equality after being stored and read.
    e.confidence = 0.5f;
    ok(sessions::insert_game_event(lib(), e));
  }
  const auto events = ok(sessions::list_game_events(lib(), s));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind.get<games::Objective>()->name, "b");
  EXPECT_EQ(events[1].confidence, 0.5f);
  // Each event adds its own change row.
  EXPECT_EQ(changes().size(), 2u);
  EXPECT_TRUE(ok(sessions::list_game_events(lib(), SessionId::generate())).empty());
}

}  // namespace
}  // namespace ovist_recorder::testing
