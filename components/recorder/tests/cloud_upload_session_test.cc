// A streamed session against the stand-in's ingest service: its announcement, its segments one
// at a time in order, its end, a cloud that forgot it, a restart in the middle of a segment,
// segments that cannot go, and its own derivative sets with the cloud's refusals of them.
#include <gtest/gtest.h>

#include "cloud_upload_support.h"
#include "engine/derivatives/peaks.h"
#include "recorder/checksum.h"
#include "recorder/library/derivative_uploads.h"

namespace ovist_recorder::testing {
namespace {

namespace fs = std::filesystem;
namespace jobs = ovist_protocol::jobs;
namespace peaks = ovist_engine::derivatives::peaks;
namespace du = library::derivative_uploads;
using namespace std::chrono_literals;

// These are route templates, not paths: requests(), fault() and wait_requests() take them as keys,
// so one string covers each session and segment, and the real ids are read from a request's
// params.
constexpr std::string_view kAnnounce = "POST /v1/ingest/sessions";
constexpr std::string_view kEnd = "POST /v1/ingest/sessions/{session}/end";
constexpr std::string_view kPlan = "POST /v1/ingest/sessions/{session}/segments/{seq}/upload";
constexpr std::string_view kReport = "POST /v1/ingest/sessions/{session}/segments/{seq}/complete";
constexpr std::string_view kUploadStoragePut = "PUT /storage/{object}";
constexpr std::string_view kSetPlan = "POST /v1/ingest/derivatives/upload";
// MediaTime counts microseconds, so a two-second segment is 2 * kSecond = 2000000, the
// segmentDuration in the expected announcement.
constexpr std::int64_t kSecond = 1'000'000;

// Sets up a session purely in the library and on disk. The helpers build on each other: streamed()
// makes the rows that seal() and finish() extend, and none of them wakes the worker, so a test
// that calls them while it runs must call wake() itself.
class SessionUpload : public UploadTest {
 protected:
  // A full session whose folder lies in the library root, queued for upload.
  SessionId streamed() {
    library::sessions::NewSession s;
    s.id = SessionId::generate();
    s.device_id = self_;
    s.kind = pl::SessionKind::full;
    s.started_at = UnixMillis{1000};
    s.dir = root() / "sessions" / s.id.to_string();
    fs::create_directories(s.dir);
    ok(library::sessions::insert_session(lib(), s));
    // The session row goes in first, then its upload row; the last argument is the segment length
    // that the announcement carries.
    ok(library::uploads::queue_session(lib(), s.id, UnixMillis{1}, MediaTime{2 * kSecond}));
    return s.id;
  }
  // Must follow the same folder layout as s.dir in streamed(), because the tests remove, resize
  // and name the files through this path.
  fs::path segment_file(const SessionId& s, std::uint32_t seq) const {
    return root() / "sessions" / s.to_string() / (std::to_string(seq) + ".mp4");
  }
  // Segment n covers n * 2 s to n * 2 s + 2 s, so seq 2 starts at 4 s. Its bytes start from the
  // letter 'a' + n, which gives neighbouring segments different checksums and shows up a body
  // stored under the wrong seq. The file is written before its row is queued, so a running worker
  // never finds a queued segment without its file.
  void seal(const SessionId& s, std::uint32_t seq, std::size_t size = 3000) {
    put(segment_file(s, seq), bytes(size, static_cast<char>('a' + seq)));
    ok(library::sessions::insert_segment(
        lib(), pl::SegmentInfo{s, SegmentSeq{seq}, MediaTime{seq * 2 * kSecond}, MediaTime{2 * kSecond}, Bytes{size}},
        segment_file(s, seq)));
    ok(library::uploads::queue_sealed_segment(lib(), s));
  }
  // The wall-clock end is fixed at 5000 ms; only the media duration, in microseconds, varies
  // between tests.
  void finish(const SessionId& s, std::int64_t duration) {
    ok(library::uploads::end_session_upload(lib(), s, UnixMillis{5000}, MediaTime{duration}));
  }
  // The columns text is pasted in as an SQL expression, so several values can be joined with ||
  // into one string. A NULL in such a join makes the whole result NULL, hence the COALESCE in
  // callers that expect one.
  std::string seg(const SessionId& s, std::uint32_t seq, const std::string& columns) {
    return q("SELECT " + columns + " FROM upload_segments WHERE session_id = '" + s.to_string() +
             "' AND seq = " + std::to_string(seq));
  }
  std::string queued(const SessionId& s, const std::string& columns) {
    return q("SELECT " + columns + " FROM upload_sessions WHERE session_id = '" + s.to_string() + "'");
  }
  // Waits on the library row rather than on the request, so the worker has also recorded that its
  // end went through.
  bool closed(const SessionId& s) {
    return eventually([&] { return queued(s, "end_sent") == "1"; });
  }
  // Keeps repeats, so a segment planned twice is listed twice; the restart test depends on that.
  std::vector<std::string> seqs_of(std::string_view route) {
    std::vector<std::string> out;
    for (const auto& r : cloud_.requests(route)) out.push_back(r.params.at("seq"));
    return out;
  }
};

TEST_F(SessionUpload, AnnouncesSendsEachSegmentInTurnAndEnds) {
  linked();
  const auto s = streamed();
  // All three segments and the end are queued before the worker starts, so the order seen by the
  // cloud is the worker's own choice and not the timing of the test.
  for (std::uint32_t i = 0; i < 3; ++i) seal(s, i);
  finish(s, 6 * kSecond);
  start_worker();
  ASSERT_TRUE(closed(s));

  const auto announced = cloud_.requests(kAnnounce);
  ASSERT_EQ(announced.size(), 1u);
  // The body is compared as a whole string, which also pins the order of the fields and that no
  // others are sent.
  EXPECT_EQ(announced[0].body, R"({"sessionId":")" + s.to_string() + R"(","deviceId":")" + self_.to_string() +
                                   R"(","startedAt":1000,"tracks":[],"segmentDuration":2000000,"kind":"full",)"
                                   R"("derivatives":"device"})");
  EXPECT_EQ(seqs_of(kPlan), (std::vector<std::string>{"0", "1", "2"}));
  const auto plans = cloud_.requests(kPlan);
  const auto reports = cloud_.requests(kReport);
  // Fatal on a wrong count, since the loop below indexes the reports by the plan's number.
  ASSERT_EQ(reports.size(), 3u);
  // One at a time: each plan after the report before it.
  for (std::size_t i = 1; i < plans.size(); ++i) EXPECT_GE(plans[i].arrived, reports[i - 1].finished) << i;
  const auto held = cloud_.ingest_session(s.to_string());
  ASSERT_TRUE(held);
  EXPECT_EQ(held->held, (std::set<std::uint32_t>{0, 1, 2}));
  EXPECT_EQ(held->end, R"({"endedAt":5000,"duration":6000000})");
  for (std::uint32_t i = 0; i < 3; ++i) {
    // The same bytes are hashed again here, so the worker's recorded SHA-256 and the stored object
    // are both checked against an independent value.
    const auto sha = checksum::sha256_hex(bytes(3000, static_cast<char>('a' + i)));
    EXPECT_EQ(seg(s, i, "sha256 || ' ' || confirmed"), sha + " 1");
    const auto object = cloud_.object("/v1/ingest/sessions/" + s.to_string() + "/segments/" + std::to_string(i));
    ASSERT_TRUE(object);
    EXPECT_EQ(object->sha256, sha);
  }
  // Three notices for the segments and one for the session. They are polled for because they reach
  // the orchestrator through a channel, apart from the row that closed() watches.
  ASSERT_TRUE(eventually([&] { return orchestrator_.notices().size() == 4; }));
  const auto notices = orchestrator_.notices();
  const auto* first = std::get_if<FakeOrchestrator::Notice::SegmentsAcked>(&notices[0].value);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->session_changed);
  // Segment 0 covers 0 to 2 s, so once it is acknowledged the media to keep begins at 2 s, where
  // segment 1 starts.
  EXPECT_EQ(first->keep_from, std::optional<MediaTime>(MediaTime{2 * kSecond}));
  EXPECT_TRUE(std::holds_alternative<FakeOrchestrator::Notice::SessionUploaded>(notices[3].value));
}

TEST_F(SessionUpload, ASessionTheCloudForgotIsAnnouncedAgain) {
  linked();
  const auto s = streamed();
  seal(s, 0);
  seal(s, 1);
  finish(s, 4 * kSecond);
  // The first segment meets a cloud that forgot the session, and so does the end.
  cloud_.fault(std::string(kPlan), StandInFault{.reply = StandInResponse::api_error(404, "notFound", "gone"), .times = 1});
  cloud_.fault(std::string(kEnd), StandInFault{.reply = StandInResponse::api_error(404, "notFound", "gone"), .times = 1});
  start_worker();
  ASSERT_TRUE(closed(s));
  // One announcement at the start, one after the plan's 404 and one after the end's 404. The
  // refused plan leads to no report, so each segment is still reported once, while the end is
  // posted twice.
  EXPECT_EQ(cloud_.requests(kAnnounce).size(), 3u);
  EXPECT_EQ(seqs_of(kReport), (std::vector<std::string>{"0", "1"}));
  EXPECT_EQ(cloud_.requests(kEnd).size(), 2u);
  // A forgotten session is repaired by announcing it again and is not counted as a failed attempt.
  EXPECT_EQ(queued(s, "attempts"), "0");

  // A session forgotten after its end was taken is no longer the worker's.
  cloud_.forget_session(s.to_string());
  handle_->uploads()->wake();
  EXPECT_FALSE(cloud_.wait_requests(kAnnounce, 4, 300ms));
}

TEST_F(SessionUpload, ARestartDuringASegmentSendsTheHeldOneWholeAndNothingBefore) {
  linked();
  const auto s = streamed();
  seal(s, 0);
  start_worker();
  // Segment 0 has to be through before the fault is set, or its own body would use up the single
  // held read.
  ASSERT_TRUE(eventually([&] { return seg(s, 0, "confirmed") == "1"; }));
  // The next body stops after 1,000 bytes, and the recorder stops meanwhile.
  cloud_.fault(std::string(kUploadStoragePut), StandInFault{.read_until = 1000, .times = 1});
  seal(s, 1);
  handle_->uploads()->wake();
  ASSERT_TRUE(eventually([&] { return cloud_.bodies_held() == 1; }));
  stop_worker();
  // COALESCE tells a row that has no acknowledgement yet from a missing row, which would read as
  // "<null>".
  EXPECT_EQ(seg(s, 1, "COALESCE(acked_at, 'pending')"), "pending");

  start_worker();
  ASSERT_TRUE(eventually([&] { return seg(s, 1, "confirmed") == "1"; }));
  // Segment 1 is planned again from the start after the restart, and segment 0, already confirmed,
  // is not. The fault is spent by then, so the second body is read whole.
  EXPECT_EQ(seqs_of(kPlan), (std::vector<std::string>{"0", "1", "1"}));
  const auto object = cloud_.object("/v1/ingest/sessions/" + s.to_string() + "/segments/1");
  ASSERT_TRUE(object);
  EXPECT_EQ(object->bytes, bytes(3000, 'b'));
  cloud_.release();
}

TEST_F(SessionUpload, SegmentsThatCannotGoAreMarkedFailedAndTheRestGoesOn) {
  linked();
  const auto s = streamed();
  seal(s, 0);
  seal(s, 1);
  seal(s, 2);
  fs::remove(segment_file(s, 0));
  // One byte more than a part.
  std::filesystem::resize_file(segment_file(s, 1), 67'108'865);
  start_worker();
  // Segments are taken in order, so when the last one is confirmed the two before it have already
  // been decided.
  ASSERT_TRUE(eventually([&] { return seg(s, 2, "confirmed") == "1"; }));
  EXPECT_EQ(seg(s, 0, "failed"), "the segment left this PC before it was uploaded");
  EXPECT_EQ(log_.matching({"WARN", "segment left this PC before it was uploaded", "seq=0"}).size(), 1u);
  // The limit is 64 MiB, 67,108,864 bytes, and the file was resized to one byte more.
  EXPECT_EQ(seg(s, 1, "failed"), "i/o on " + segment_file(s, 1).string() + ": a segment must fit one upload");
  // Both failures are found on this PC before a plan is requested, so the cloud only hears of
  // segment 2.
  EXPECT_EQ(seqs_of(kPlan), (std::vector<std::string>{"2"}));
  EXPECT_EQ(queued(s, "attempts"), "0");
}

class SessionDerivatives : public SessionUpload {
 protected:
  fs::path folder(const SessionId& s) const { return root() / "derivatives" / "sessions" / s.to_string(); }
  // Strip 12 with its image, and 61 s of peaks made: far enough for an update.
  SessionId with_derivatives(bool strips, bool peaks_made) {
    const auto s = streamed();
    // Marks the row as announced without a request, and no segments are sealed, so the derivative
    // sets are the only work queued.
    ok(library::uploads::mark_announced(lib(), s));
    if (strips) {
      fs::create_directories(folder(s) / "filmstrip");
      jobs::SegmentStrip strip;
      strip.seq = SegmentSeq{12};
      // With two-second segments, seq 12 starts at 12 * 2 = 24 s.
      strip.range = {MediaTime{24 * kSecond}, MediaTime{26 * kSecond}};
      strip.file = "00000012.jpg";
      put(folder(s) / "filmstrip" / "00000012.json", ovist_protocol::json::to_json(strip));
      put(folder(s) / "filmstrip" / "00000012.jpg", "jpeg");
      ok(du::add_strip(lib(), s, {SegmentSeq{12}}));
    }
    if (peaks_made) {
      fs::create_directories(folder(s) / "peaks");
      // 48,000 / 480 gives 100 pairs a second, so 6100 pairs make the 61 s recorded below.
      peaks::LevelPeaks level{std::vector<peaks::PeakPair>(6100, peaks::PeakPair{-1, 1}), 0, 48'000, 480};
      put(folder(s) / "peaks" / "1-100.dat", peaks::header_bytes(level, jobs::PeakBits::eight));
      ok(du::set_peaks_made_until(lib(), s, MediaTime{61 * kSecond}));
    }
    return s;
  }
};

TEST_F(SessionDerivatives, StripsAndPeaksGoUpAsTheirSets) {
  linked();
  const auto s = with_derivatives(true, true);
  start_worker();
  ASSERT_TRUE(eventually([&] { return queued(s, "peaks_sent_until") == "61000000"; }));
  const auto sets = cloud_.derivative_sets();
  // rfind with position 0 is a prefix test: it pins the type, the session and the first strip's
  // seq and leaves the rest of the strip's JSON open.
  EXPECT_EQ(sets[0].set.rfind(R"({"type":"sessionFilmstrip","sessionId":")" + s.to_string() + R"(","strips":[{"seq":12,)", 0),
            0u);
  ASSERT_EQ(sets[0].files.size(), 2u);
  EXPECT_EQ(sets[0].files[0].first, "filmstrip/00000012.jpg");
  EXPECT_EQ(sets[0].files[1].first, "filmstrip/00000012.json");
  EXPECT_EQ(sets[1].set, R"({"type":"sessionPeaks","sessionId":")" + s.to_string() + R"(","until":61000000})");
  EXPECT_EQ(sets[1].files.at(0).first, "peaks/1-100.dat");
  EXPECT_EQ(q("SELECT sent FROM upload_strips"), "1");
  // Sent up to what was made, nothing is due any more.
  handle_->uploads()->wake();
  // The two sets used one plan each, so a third plan request would mean that something was sent
  // again.
  EXPECT_FALSE(cloud_.wait_requests(std::string(kSetPlan), 3, 300ms));
}

TEST_F(SessionDerivatives, RefusalsBecomeDeclines) {
  linked();
  struct Case {
    bool strips;
    unsigned status;
    std::string declined;      // what the session's row holds after
    std::string strips_sent;   // "1", or "<null>" without strips
    std::string logged;        // the `declined` field of the log line
  };
  const Case cases[] = {
      {true, 404, "all", "1", "all"},
      {true, 422, "<null>", "1", "none"},
      {false, 413, "peaks", "<null>", "peaks"},
  };
  for (const auto& k : cases) {
    const auto s = with_derivatives(k.strips, true);
    // The fault answers one plan only. Strips go before peaks, so it hits the filmstrip set when
    // there are strips and the peaks set otherwise. A 404 declines all derivatives, the 413 on
    // peaks declines peaks, and the 422 on strips declines nothing but still marks the strip sent,
    // so it is not offered again.
    cloud_.fault(std::string(kSetPlan),
                 StandInFault{.reply = StandInResponse::api_error(k.status, k.status == 404 ? "notFound" : "badRequest", "no"),
                              .times = 1});
    start_worker();
    const auto strips_sent = [&] { return q("SELECT sent FROM upload_strips WHERE session_id = '" + s.to_string() + "'"); };
    EXPECT_TRUE(eventually([&] {
      return queued(s, "COALESCE(derivatives_declined, '<null>')") == k.declined && strips_sent() == k.strips_sent;
    })) << k.status;
    // The worker is stopped before the log and the attempts are read, so neither can change during
    // the checks.
    stop_worker();
    EXPECT_EQ(log_.matching({"the cloud makes these derivatives itself", s.to_string(), "declined=" + k.logged}).size(), 1u)
        << k.status;
    EXPECT_EQ(queued(s, "derivatives_attempts"), "0") << k.status;
    cloud_.clear_faults();
    // Removes this case's upload row so that the next worker finds only its own session; exec()
    // returns an empty string on success.
    ASSERT_EQ(RawDb(db_path()).exec("DELETE FROM upload_sessions"), "");
  }
}

}  // namespace
}  // namespace ovist_recorder::testing
