// The upload queue: which clips are queued and with what, sessions and their segments through
// queueing, ends, acknowledgements, the start-up reconcile and the acknowledged prefix.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include "library_ops_support.h"
#include "recorder/library/uploads.h"

namespace ovist_recorder::testing {
namespace {

namespace uploads = library::uploads;
namespace clips = library::clips;
namespace sessions = library::sessions;
using ::testing::HasSubstr;

// Media times are counted in microseconds here: a segment length of 2 * kSecond is read back from
// the row as 2000000.
constexpr std::int64_t kSecond = 1'000'000;

// Gives each test one session to queue against. The helpers write through the library's own calls,
// while q(), seg() and exec() go to the tables by SQL, so a test checks what was stored and not
// just what a call returned.
class UploadsTest : public LibraryOpsTest {
 protected:
  void SetUp() override {
    LibraryOpsTest::SetUp();
    session_ = add_session();
  }
  // The connection lives for this one call, so none stays open between steps. The result is
  // SQLite's error text, which is why callers compare it with "".
  std::string exec(const std::string& sql) {
    RawDb raw(db_path());
    return raw.exec(sql);
  }
  // A ready clip with a file and the given copies.
  pl::Clip clip_with(std::vector<pl::MediaPlacement> placements, std::optional<Bytes> size = Bytes{700}) {
    // The placements go in with the insert, but the file path is a second write; a clip that is
    // inserted without that write has no file. The path is just text in the row, as no file is
    // created for it.
    auto c = make_clip(session_);
    c.size = size;
    c.placements = std::move(placements);
    ok(clips::insert_clip(lib(), c));
    ok(clips::set_clip_file(lib(), c.id, "/v/A/clip-" + c.id.to_string() + ".mp4"));
    return c;
  }
  pl::MediaPlacement present(pl::PlacementLocation at, std::optional<std::string> checksum = std::nullopt) {
    return pl::MediaPlacement{std::move(at), pl::PlacementState::present, 1, std::move(checksum), UnixMillis{1}};
  }
  // Segment seq starts at seq * 2 s and lasts 2 s, so segment 3 covers 6 s to 8 s. The times
  // expected from acknowledgements and progress follow from this layout. A null s means the
  // fixture's session.
  void seal(std::uint32_t seq, std::uint64_t size = 100, const SessionId* s = nullptr) {
    const auto& id = s ? *s : session_;
    ok(sessions::insert_segment(lib(),
                                pl::SegmentInfo{id, SegmentSeq{seq}, MediaTime{seq * 2 * kSecond},
                                                MediaTime{2 * kSecond}, Bytes{size}},
                                "/v/A/" + id.to_string() + "/" + std::to_string(seq) + ".mp4"));
  }
  // The argument may be any SQL expression over the row. Joining with || gives NULL as soon as one
  // part is NULL, so columns that may be unset need COALESCE.
  std::string q(const std::string& column) {
    return one("SELECT " + column + " FROM upload_sessions WHERE session_id = '" + session_.to_string() + "'");
  }
  // Selects by seq alone, so the answer is clear only while a single session has queued segments.
  std::string seg(std::uint32_t seq, const std::string& column) {
    return one("SELECT " + column + " FROM upload_segments WHERE seq = " + std::to_string(seq));
  }

  SessionId session_;
};

TEST_F(UploadsTest, AQualifyingClipIsQueuedOnceWithItsLocalChecksum) {
  const auto other = DeviceId::generate();
  // The other device's copy comes first in the list, so taking the first checksum found would
  // store "theirs". This device's copy counts although it also names a volume.
  auto c = clip_with({present(pl::PlacementLocation::device(other), "theirs"),
                      present(pl::PlacementLocation::device(self_, VolumeId::generate()), "ours")});
  EXPECT_TRUE(ok(uploads::queue_clip(lib(), c.id, UnixMillis{100})));
  EXPECT_EQ(one("SELECT queued_at || ' ' || size || ' ' || sha256 FROM upload_clips"), "100 700 ours");

  // A retry and a failure are recorded first so that a second queueing has something to lose. Were
  // the row replaced, queued_at would read 200 and the attempt, retry time and failure would be
  // gone.
  ok(uploads::retry_clip_later(lib(), c.id, UnixMillis{5}, "x"));
  ok(uploads::fail_clip_upload(lib(), c.id, "gone"));
  EXPECT_FALSE(ok(uploads::queue_clip(lib(), c.id, UnixMillis{200})));
  EXPECT_EQ(one("SELECT queued_at || ' ' || attempts || ' ' || retry_at || ' ' || failed FROM upload_clips"),
            "100 1 5 gone");
}

TEST_F(UploadsTest, ClipsThatDoNotQualifyAreNotQueued) {
  // Each candidate misses one condition: not ready, no file, deleted, already in the cloud, or no
  // such clip. Apart from that the clips are complete, so a refusal points to that condition.
  auto pending = clip_with({});
  ASSERT_EQ(exec("UPDATE clips SET state = '{\"type\":\"pending\"}' WHERE id = '" + pending.id.to_string() + "'"), "");
  auto fileless = make_clip(session_);
  ok(clips::insert_clip(lib(), fileless));
  auto trashed = clip_with({});
  ok(clips::delete_clip(lib(), {trashed.id}, UnixMillis{9}));
  auto in_cloud = clip_with({present(pl::PlacementLocation::cloud())});
  // Not qualifying is an ordinary false and not an error, even for an unknown id.
  for (const auto& id : {pending.id, fileless.id, trashed.id, in_cloud.id, ClipId::generate()})
    EXPECT_FALSE(ok(uploads::queue_clip(lib(), id, UnixMillis{1})));
  EXPECT_EQ(one("SELECT COUNT(*) FROM upload_clips"), "0");

  // No local copy: no checksum; no size: 0; another PC whose id shares this one's prefix does not count.
  auto bare = clip_with({present(pl::PlacementLocation::device(DeviceId::generate()), "theirs")}, std::nullopt);
  EXPECT_TRUE(ok(uploads::queue_clip(lib(), bare.id, UnixMillis{1})));
  EXPECT_EQ(one("SELECT size || ' ' || COALESCE(sha256, 'none') FROM upload_clips"), "0 none");
}

TEST_F(UploadsTest, ClipUploadReadsTheCurrentFileAndCountsRetries) {
  auto c = clip_with({});
  ok(uploads::queue_clip(lib(), c.id, UnixMillis{1}));
  // The path at the time of queueing. The clip's present file takes precedence over it, and it is
  // the fallback once the clip's file is NULL.
  const std::filesystem::path queued = "/v/A/clip-" + c.id.to_string() + ".mp4";
  ok(clips::set_clip_file(lib(), c.id, "/v/B/moved.mp4"));
  EXPECT_EQ(ok(uploads::get_clip_upload(lib(), c.id)), std::filesystem::path("/v/B/moved.mp4"));
  ASSERT_EQ(exec("UPDATE clips SET file = NULL WHERE id = '" + c.id.to_string() + "'"), "");
  EXPECT_EQ(ok(uploads::get_clip_upload(lib(), c.id)), queued);
  EXPECT_EQ(ok(uploads::get_clip_upload(lib(), ClipId::generate())), std::nullopt);
  // Attempts add up while the retry time and error text are replaced, so the third call leaves 3,
  // 30 and "try 3".
  for (int i = 1; i <= 3; ++i) ok(uploads::retry_clip_later(lib(), c.id, UnixMillis{i * 10}, "try " + std::to_string(i)));
  EXPECT_EQ(one("SELECT attempts || ' ' || retry_at || ' ' || last_error FROM upload_clips"), "3 30 try 3");
  EXPECT_EQ(ok(uploads::set_clip_sha256(lib(), c.id, "abc")), 1);
}

TEST_F(UploadsTest, QueueingAClipNeedsTheDeviceId) {
  auto c = clip_with({});
  ASSERT_EQ(exec("DELETE FROM meta WHERE key = 'device_id'"), "");
  // Unlike a clip that does not qualify, a missing device id is an error, and no queue row is left
  // behind.
  EXPECT_EQ(fails(uploads::queue_clip(lib(), c.id, UnixMillis{1})).message(),
            "stored value is invalid: the device id is not set");
  EXPECT_EQ(one("SELECT COUNT(*) FROM upload_clips"), "0");
}

TEST_F(UploadsTest, SessionsQueueTheirKeptSegmentsOnce) {
  EXPECT_EQ(ok(uploads::queue_session(lib(), SessionId::generate(), UnixMillis{1}, MediaTime{2})), 0);
  EXPECT_EQ(ok(uploads::queue_sealed_segment(lib(), session_)), 0);  // not queued yet
  seal(0);
  seal(1);
  seal(2);
  ok(sessions::drop_segment(lib(), session_, {SegmentSeq{2}}, UnixMillis{3}));
  // Segments 0 and 1 are queued; segment 2 was dropped before and is passed over.
  EXPECT_EQ(ok(uploads::queue_session(lib(), session_, UnixMillis{10}, MediaTime{2 * kSecond})), 2);
  seal(3);
  // Queueing again adds just the new segment 3. The first queue time and segment length stand, so
  // 20 and 9 are ignored.
  EXPECT_EQ(ok(uploads::queue_session(lib(), session_, UnixMillis{20}, MediaTime{9})), 1);
  EXPECT_EQ(q("queued_at || ' ' || segment_duration"), "10 2000000");
  seal(4);
  EXPECT_EQ(ok(uploads::queue_sealed_segment(lib(), session_)), 1);
  EXPECT_EQ(ok(uploads::queue_sealed_segment(lib(), session_)), 0);

  // The first end stands: the second call returns false and changes neither the time nor the
  // duration.
  EXPECT_TRUE(ok(uploads::end_session_upload(lib(), session_, UnixMillis{50}, MediaTime{10 * kSecond})));
  EXPECT_FALSE(ok(uploads::end_session_upload(lib(), session_, UnixMillis{60}, MediaTime{12 * kSecond})));
  EXPECT_EQ(q("ended_at || ' ' || duration"), "50 10000000");

  // Dropping a segment after it was queued leaves its upload path readable. Segment 2 was dropped
  // before queueing and so has no upload to find.
  ok(sessions::drop_segment(lib(), session_, {SegmentSeq{0}}, UnixMillis{70}));
  EXPECT_EQ(ok(uploads::get_segment_upload(lib(), session_, SegmentSeq{0})),
            std::filesystem::path("/v/A/" + session_.to_string() + "/0.mp4"));
  EXPECT_EQ(ok(uploads::get_segment_upload(lib(), session_, SegmentSeq{2})), std::nullopt);
}

TEST_F(UploadsTest, AcknowledgementsTakeTheEdgeAndTheListAndKeepFirstTimes) {
  for (std::uint32_t i = 0; i < 8; ++i) seal(i);
  ok(uploads::queue_session(lib(), session_, UnixMillis{1}, MediaTime{2 * kSecond}));
  // The retry and the failed segment are set up to be cleared: the first acknowledgement resets
  // the session's attempts and retry time, and acknowledging segment 3 later removes its failure.
  ok(uploads::retry_session_later(lib(), session_, UnixMillis{99}, "down"));
  ok(uploads::fail_segment_upload(lib(), session_, SegmentSeq{3}, "refused"));

  auto first = ok(uploads::ack_segments(lib(), session_, std::nullopt, {SegmentSeq{1}}, UnixMillis{100}));
  // Segment 0 is still unacknowledged, hence 0 s; segment 1 is the furthest acknowledged and ends
  // at 4 s. The last two values stay at 0 until a segment is confirmed by its own reply.
  EXPECT_EQ(first, (uploads::SegmentAckOutcome{MediaTime{0}, MediaTime{4 * kSecond}, true, MediaTime{0}, MediaTime{0}}));
  EXPECT_EQ(q("attempts || ' ' || COALESCE(retry_at, 'none')"), "0 none");

  // The edge includes its own segment: 0 to 5 are acknowledged, plus 7 from the list. Segment 6 is
  // the gap, starting at 12 s, and segment 7 ends at 16 s. Segment 1 keeps its time of 100.
  auto second = ok(uploads::ack_segments(lib(), session_, SegmentSeq{5}, {SegmentSeq{7}}, UnixMillis{200}));
  EXPECT_EQ(second, (uploads::SegmentAckOutcome{MediaTime{12 * kSecond}, MediaTime{16 * kSecond}, false, MediaTime{0},
                                                MediaTime{0}}));
  EXPECT_EQ(seg(1, "acked_at"), "100");
  EXPECT_EQ(seg(3, "acked_at || ' ' || COALESCE(failed, 'cleared')"), "200 cleared");
  EXPECT_EQ(seg(6, "COALESCE(acked_at, 'pending')"), "pending");

  auto all = ok(uploads::ack_segments(lib(), session_, std::nullopt, {SegmentSeq{6}}, UnixMillis{300}));
  EXPECT_EQ(all, (uploads::SegmentAckOutcome{std::nullopt, MediaTime{16 * kSecond}, false, MediaTime{0}, MediaTime{0}}));

  // A segment's own reply confirms it; the first one not confirmed is where the footage is held.
  auto own = ok(uploads::ack_segments(lib(), session_, std::nullopt, {}, UnixMillis{400}, SegmentSeq{0}));
  EXPECT_EQ(own.first_unconfirmed_start, MediaTime{2 * kSecond});
  EXPECT_EQ(own.confirmed_end, MediaTime{2 * kSecond});
  // Segment 0 was acknowledged at 200, and the later reply at 400 sets the confirmed mark without
  // moving that time.
  EXPECT_EQ(seg(0, "acked_at || ' ' || confirmed"), "200 1");
  EXPECT_EQ(ok(uploads::ack_segments(lib(), SessionId::generate(), SegmentSeq{3}, {}, UnixMillis{1})),
            uploads::SegmentAckOutcome{});
}

TEST_F(UploadsTest, ReconcileCopiesAMissedEndAndQueuesMissedSegments) {
  seal(0);
  ok(uploads::queue_session(lib(), session_, UnixMillis{1}, MediaTime{2 * kSecond}));
  seal(1);  // sealed without the capture side queueing it
  end(session_, UnixMillis{5000});
  ok(uploads::reconcile_queue(lib()));
  // The duration of 4000000 matches the end of segment 1, two segments of 2 s.
  EXPECT_EQ(q("ended_at || ' ' || duration || ' ' || derivatives_settled"), "5000 4000000 1");
  EXPECT_EQ(one("SELECT COUNT(*) FROM upload_segments"), "2");
}

TEST_F(UploadsTest, ProgressIsTheConfirmedPrefixOutsideTheMargin) {
  for (std::uint32_t i = 0; i < 6; ++i) seal(i);
  ok(uploads::queue_session(lib(), session_, UnixMillis{1}, MediaTime{2 * kSecond}));
  // Naming each segment as the reply's own confirms it as well as acknowledging it. Segment 3 is
  // left out here on purpose.
  for (std::uint32_t i : {0u, 1u, 2u, 4u, 5u})
    ok(uploads::ack_segments(lib(), session_, std::nullopt, {SegmentSeq{i}}, UnixMillis{2}, SegmentSeq{i}));
  // Segment 3 only the cloud's session status names: it holds the later ones back.
  ok(uploads::ack_segments(lib(), session_, SegmentSeq{3}, {}, UnixMillis{2}));
  const auto never = add_session();  // its first kept segment was never queued
  seal(0, 100, &never);
  ok(uploads::queue_session(lib(), never, UnixMillis{3}, MediaTime{2 * kSecond}));
  ASSERT_EQ(exec("DELETE FROM upload_segments WHERE session_id = '" + never.to_string() + "'"), "");
  ok(uploads::end_session_upload(lib(), never, UnixMillis{4}, MediaTime{2 * kSecond}));
  // Deleted a second time so that the session has no segment rows even if ending it queued its
  // kept segment again.
  ASSERT_EQ(exec("DELETE FROM upload_segments WHERE session_id = '" + never.to_string() + "'"), "");
  ok(uploads::end_session_upload(lib(), session_, UnixMillis{4}, MediaTime{12 * kSecond}));

  using Progress = std::vector<std::pair<SessionId, std::vector<SegmentSeq>>>;
  // Segments 4 and 5 are confirmed but lie behind the unconfirmed 3, so the prefix stops at 2. The
  // session without segment rows is absent from the result, not listed with an empty prefix.
  EXPECT_EQ(ok(uploads::session_upload_progress(lib(), MediaTime{0})),
            (Progress{{session_, {SegmentSeq{0}, SegmentSeq{1}, SegmentSeq{2}}}}));
  // A margin of 7 s leaves segments 0 and 1 (0 s to 4 s) before the 12 s edge.
  EXPECT_EQ(ok(uploads::session_upload_progress(lib(), MediaTime{7 * kSecond})),
            (Progress{{session_, {SegmentSeq{0}, SegmentSeq{1}}}}));
}

}  // namespace
}  // namespace ovist_recorder::testing
