// Derivative uploads (when peaks are due, strips, declines) and the two reads of the upload
// queue: the summary the status shows and the worker's work list.
#include <gtest/gtest.h>

#include "library_ops_support.h"
#include "recorder/library/derivative_uploads.h"
#include "recorder/library/uploads.h"

namespace ovist_recorder::testing {
namespace {

namespace du = library::derivative_uploads;
namespace uploads = library::uploads;
namespace sessions = library::sessions;
using du::PeaksDue;

// Checks when derivative work comes up and what the two reads of the upload queue return. The
// first test takes peaks_due alone, as a table of made and sent times. The others queue a session
// through streamed, move it along with calls such as mark_announced, ack_segments and
// end_session_upload, and look at upload_queue and next_session_work in between. The order of
// calls counts: derivatives are listed after the announcement, and a session leaves both reads
// once its end has been sent. Media times are in microseconds.
constexpr std::int64_t kSecond = 1'000'000;

// Interim peaks are due when the time made is ahead of the time sent by a quarter of the time
// sent, held between 60 and 300 s. With 400 s sent the gap is 100 s, so 500 s is the first time
// that is due; with 2000 s sent a quarter would be 500 s and the cap makes it 2300. No time sent
// counts as 0.
TEST(PeaksDueTest, TheGapGrowsWithWhatWasSentBetweenItsBounds) {
  struct Case {
    std::optional<std::int64_t> made_s;
    std::optional<std::int64_t> sent_us;
    std::int64_t made_extra_us;
    bool settled, final_sent, declined;
    PeaksDue due;
  };
  const Case cases[] = {
      {59, std::nullopt, 0, false, false, false, PeaksDue::none},
      {60, std::nullopt, 0, false, false, false, PeaksDue::interim},
      {60, 0, 0, false, false, false, PeaksDue::interim},
      {499, 400 * kSecond, 999'999, false, false, false, PeaksDue::none},  // 99.999999 s short of 100 s
      {500, 400 * kSecond, 0, false, false, false, PeaksDue::interim},
      {2299, 2000 * kSecond, 0, false, false, false, PeaksDue::none},       // capped at 300 s, not 500 s
      {2300, 2000 * kSecond, 0, false, false, false, PeaksDue::interim},
      {1, 1000 * kSecond, 0, true, false, false, PeaksDue::final},          // settled: whatever the gap
      {3000, 0, 0, true, true, false, PeaksDue::none},                      // final already sent
      {3000, 0, 0, true, false, true, PeaksDue::none},                      // peaks declined
      {std::nullopt, 0, 0, true, false, false, PeaksDue::none},             // no peaks made
  };
  for (const auto& c : cases) {
    std::optional<ovist_protocol::MediaTime> made;
    if (c.made_s) made = ovist_protocol::MediaTime{*c.made_s * kSecond + c.made_extra_us};
    std::optional<ovist_protocol::MediaTime> sent;
    if (c.sent_us) sent = ovist_protocol::MediaTime{*c.sent_us};
    EXPECT_EQ(du::peaks_due(made, sent, c.settled, c.final_sent, c.declined), c.due)
        << "made " << c.made_s.value_or(-1) << " s, sent " << c.sent_us.value_or(-1) << " us";
  }
}

class UploadReadsTest : public LibraryOpsTest {
 protected:
  std::string exec(const std::string& sql) {
    RawDb raw(db_path());
    return raw.exec(sql);
  }
  // Queues a session with its first segments in place: 2 s each, numbered from 0, of the sizes
  // given or 10 bytes where sizes runs out. The session is left unannounced, and later calls queue
  // at later times.
  SessionId streamed(std::uint32_t segments = 0, std::vector<std::uint64_t> sizes = {}) {
    const auto s = add_session();
    for (std::uint32_t i = 0; i < segments; ++i)
      ok(sessions::insert_segment(lib(),
                                  pl::SegmentInfo{s, SegmentSeq{i}, MediaTime{i * 2 * kSecond}, MediaTime{2 * kSecond},
                                                  Bytes{i < sizes.size() ? sizes[i] : 10}},
                                  "/v/A/" + s.to_string() + "/" + std::to_string(i) + ".mp4"));
    ok(uploads::queue_session(lib(), s, UnixMillis{static_cast<std::int64_t>(++queued_)}, MediaTime{2 * kSecond}));
    return s;
  }
  std::vector<du::DerivativeWork> derivatives() { return ok(uploads::next_session_work(lib())).derivatives; }
  int queued_ = 0;
};

TEST_F(UploadReadsTest, DerivativeWorkListsStripsAndDuePeaks) {
  const auto s = streamed();
  ok(uploads::mark_announced(lib(), s));
  EXPECT_TRUE(derivatives().empty());

  std::vector<SegmentSeq> strips;
  // Added from 99 down to 0, so that the ascending list below comes from sorting and not from the
  // order of insertion.
  for (std::uint32_t i = 0; i < 100; ++i) strips.push_back(SegmentSeq{99 - i});
  EXPECT_EQ(ok(du::add_strip(lib(), s, strips)), 100);
  ok(du::mark_strip_sent(lib(), s, {SegmentSeq{0}}));
  EXPECT_EQ(ok(du::add_strip(lib(), s, {SegmentSeq{0}})), 0);  // keeps its sent
  auto work = derivatives();
  ASSERT_EQ(work.size(), 1u);
  // Of the 99 strips left after seq 0 was sent, the list stops at 64: seq 1 to 64. The rest wait
  // for later reads.
  ASSERT_EQ(work[0].strips.size(), 64u);
  EXPECT_EQ(work[0].strips.front(), SegmentSeq{1});
  EXPECT_EQ(work[0].strips.back(), SegmentSeq{64});
  EXPECT_EQ(work[0].peaks_due, PeaksDue::none);

  ok(du::set_peaks_made_until(lib(), s, MediaTime{70 * kSecond}));
  // The time made does not go back: 5 s after 70 s changes nothing.
  ok(du::set_peaks_made_until(lib(), s, MediaTime{5 * kSecond}));
  EXPECT_EQ(one("SELECT peaks_made_until FROM upload_sessions"), "70000000");
  ok(du::retry_derivatives_later(lib(), s, UnixMillis{9}));
  work = derivatives();
  EXPECT_EQ(work[0].peaks_due, PeaksDue::interim);
  EXPECT_EQ(work[0].derivatives_attempts, 1u);
  EXPECT_EQ(work[0].derivatives_retry_at, UnixMillis{9});

  ok(du::set_peaks_sent(lib(), s, MediaTime{70 * kSecond}, true));
  // The time sent does follow the later call, down to 10 s, while the final flag stays set. The
  // attempts counted by retry_derivatives_later are back at 0.
  ok(du::set_peaks_sent(lib(), s, MediaTime{10 * kSecond}, false));
  EXPECT_EQ(one("SELECT peaks_sent_until || ' ' || peaks_final_sent || ' ' || derivatives_attempts FROM upload_sessions"),
            "10000000 1 0");

  // "peaks" keeps the strips listed; "all" ends every derivative, and is never lowered.
  ok(du::set_peaks_made_until(lib(), s, MediaTime{900 * kSecond}));
  ok(du::decline_derivatives(lib(), s, du::DeclinedDerivatives::peaks));
  ASSERT_EQ(derivatives().size(), 1u);
  EXPECT_EQ(derivatives()[0].peaks_due, PeaksDue::none);
  ok(du::decline_derivatives(lib(), s, du::DeclinedDerivatives::all));
  ok(du::decline_derivatives(lib(), s, du::DeclinedDerivatives::peaks));
  EXPECT_EQ(one("SELECT derivatives_declined FROM upload_sessions"), "all");
  EXPECT_TRUE(derivatives().empty());

  // The return value counts what was settled, so a repeat gives 0. Strips for a session that is
  // not queued are likewise 0 and no error.
  EXPECT_EQ(ok(du::settle_derivatives(lib(), s)), 1);
  EXPECT_EQ(ok(du::settle_derivatives(lib(), s)), 0);
  EXPECT_EQ(ok(du::add_strip(lib(), SessionId::generate(), {SegmentSeq{1}})), 0);
}

TEST_F(UploadReadsTest, BufferAndUnannouncedSessionsHaveNoDerivativeWork) {
  const auto unannounced = streamed();
  ok(du::add_strip(lib(), unannounced, {SegmentSeq{1}}));
  const auto buffer = streamed();
  // Both sessions have a strip, so what keeps them off the list is the missing announcement for
  // one and the kind buffer for the other.
  ASSERT_EQ(exec("UPDATE sessions SET kind = 'buffer' WHERE id = '" + buffer.to_string() + "'"), "");
  ok(uploads::mark_announced(lib(), buffer));
  ok(du::add_strip(lib(), buffer, {SegmentSeq{1}}));
  const auto work = ok(uploads::next_session_work(lib()));
  EXPECT_TRUE(work.derivatives.empty());
  ASSERT_EQ(work.sessions.size(), 1u);  // the buffer one is announced, with nothing pending
  EXPECT_EQ(work.sessions[0].session_id, unannounced);
}

TEST_F(UploadReadsTest, SummaryCountsSegmentsAndBytes) {
  EXPECT_EQ(ok(uploads::upload_queue(lib())), uploads::UploadQueueSummary{});
  const auto s = streamed(3, {100, 50, 30});
  ok(uploads::ack_segments(lib(), s, std::nullopt, {SegmentSeq{0}}, UnixMillis{5}));
  ok(uploads::fail_segment_upload(lib(), s, SegmentSeq{1}, "refused"));

  auto clip = make_clip(s);
  clip.size = Bytes{7};
  auto failed = make_clip(s);
  failed.size = Bytes{1000};
  for (const auto* c : {&clip, &failed}) {
    ok(library::clips::insert_clip(lib(), *c));
    ok(library::clips::set_clip_file(lib(), c->id, "/v/A/c.mp4"));
    ok(uploads::queue_clip(lib(), c->id, UnixMillis{3}));
  }
  ok(uploads::fail_clip_upload(lib(), failed.id, "too big"));

  const auto summary = ok(uploads::upload_queue(lib()));
  ASSERT_EQ(summary.sessions.size(), 1u);
  const auto& u = summary.sessions[0];
  EXPECT_TRUE(u.live);
  EXPECT_EQ(u.segments, 3u);
  EXPECT_EQ(u.uploaded_segments, 1u);
  EXPECT_EQ(u.failed_segments, 1u);
  EXPECT_EQ(u.bytes, Bytes{180});
  EXPECT_EQ(u.uploaded_bytes, Bytes{100});
  EXPECT_EQ(summary.clips, (std::vector{ovist_protocol::status::ClipUpload{clip.id, Bytes{7}, Bytes{0}}}));
  // What is still to be sent: 30 bytes of segment 2 and 7 of the clip. The refused segment's 50
  // and the failed clip's 1000 are left out, though the session's total of 180 does include the
  // 50.
  EXPECT_EQ(summary.queued_bytes, Bytes{37});

  const auto work = ok(uploads::next_session_work(lib()));
  ASSERT_EQ(work.clips.size(), 1u);
  EXPECT_EQ(work.clips[0].clip_id, clip.id);
  ASSERT_EQ(work.sessions.size(), 1u);
  ASSERT_TRUE(work.sessions[0].next_segment);
  // 0 is uploaded and 1 refused, so the worker goes on to 2; a refused segment does not hold up
  // those after it.
  EXPECT_EQ(work.sessions[0].next_segment->seq, SegmentSeq{2});
  EXPECT_EQ(work.sessions[0].next_segment->size, Bytes{30});
  EXPECT_EQ(work.sessions[0].kind, pl::SessionKind::full);
}

TEST_F(UploadReadsTest, SessionsLeaveTheReadsAsTheirWorkEnds) {
  const auto s = streamed(2);
  ok(uploads::mark_announced(lib(), s));
  // A seq in this place acknowledges everything up to it, here 0 and 1, without naming them.
  ok(uploads::ack_segments(lib(), s, SegmentSeq{1}, {}, UnixMillis{5}));
  // Live, announced, nothing pending: live in the summary, absent from the work list.
  EXPECT_EQ(ok(uploads::upload_queue(lib())).sessions.size(), 1u);
  EXPECT_TRUE(ok(uploads::next_session_work(lib())).sessions.empty());

  ok(uploads::end_session_upload(lib(), s, UnixMillis{9}, MediaTime{4 * kSecond}));
  // Ending the session makes work again although its segments are all up: the end itself has to be
  // sent.
  EXPECT_EQ(ok(uploads::next_session_work(lib())).sessions.size(), 1u);
  ok(uploads::mark_end_sent(lib(), s));
  EXPECT_TRUE(ok(uploads::upload_queue(lib())).sessions.empty());
  EXPECT_TRUE(ok(uploads::next_session_work(lib())).sessions.empty());

  // The cloud forgot the session: announced again.
  ok(uploads::reset_announced(lib(), s));
  EXPECT_EQ(ok(uploads::next_session_work(lib())).sessions.size(), 1u);

  // A session whose row does not read is passed over: the work of the others is still listed.
  ASSERT_EQ(exec("UPDATE sessions SET tracks = 'nope'"), "");
  EXPECT_TRUE(ok(uploads::next_session_work(lib())).sessions.empty());
}

}  // namespace
}  // namespace ovist_recorder::testing
