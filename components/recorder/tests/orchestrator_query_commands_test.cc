// The read-only commands over a real library: paging and page sizes, cursors, unknown and
// trashed sessions, the job list, and getStatus, which publishes nothing.
#include <gtest/gtest.h>

#include "orchestrator_state_support.h"
#include "recorder/library/jobs.h"
#include "recorder/library/sessions.h"

namespace ovist_recorder::testing {
namespace {

namespace pj = ovist_protocol::jobs;
namespace bodies = api::bodies;
using api::ErrorCode;

// Tests seed sessions through `add_session` and read them back through commands alone: `answered`
// yields the body of a command that succeeds, `refused` the error of one that fails.
class QueryCommandsTest : public StateTest {
 protected:
  // `n` sessions started one millisecond apart; the newest last.
  std::vector<SessionId> sessions(int n) {
    std::vector<SessionId> ids;
    // Start times rise with the index (10'000, 10'001 and so on), so the returned ids run oldest
    // to newest and a test gets the expected list order by reversing them.
    for (int i = 0; i < n; ++i) ids.push_back(add_session(UnixMillis{10'000 + i}));
    return ids;
  }
  // An absent limit is passed on as absent, which leaves the default to the command. A body of
  // another type fails the expectation but still returns an empty page, so the caller never
  // dereferences null.
  bodies::Sessions page(std::optional<std::string> cursor, std::optional<std::uint32_t> limit) {
    auto body = answered(cmd::ListSessions{std::move(cursor), limit});
    const auto* p = body.get<bodies::Sessions>();
    EXPECT_NE(p, nullptr);
    return p ? *p : bodies::Sessions{};
  }
};

TEST_F(QueryCommandsTest, SessionsComeNewestFirstInPagesUntilANullCursor) {
  const auto ids = sessions(120);
  std::vector<std::size_t> sizes;
  std::vector<SessionId> seen;
  std::optional<std::string> cursor;
  // The first pass sends no cursor, and later passes send the one the previous page gave. With 120
  // sessions at 50 a page, the third page holds 20 and a null cursor. The bound of five pages ends
  // the loop if the cursor never turns null.
  do {
    auto p = page(cursor, 50);
    sizes.push_back(p.sessions.size());
    for (const auto& s : p.sessions) seen.push_back(s.id);
    cursor = p.next_cursor;
  } while (cursor && sizes.size() < 5);
  EXPECT_EQ(sizes, (std::vector<std::size_t>{50, 50, 20}));
  // Comparing the whole sequence also catches a session repeated or skipped where two pages meet.
  EXPECT_EQ(seen, std::vector<SessionId>(ids.rbegin(), ids.rend()));
}

TEST_F(QueryCommandsTest, PageSizesAreClampedAndCursorsChecked) {
  // One more than the largest page, so a result of 200 below comes from the clamp and not from
  // running out of sessions.
  sessions(201);
  // A limit of 0 is raised to 1, 1000 is lowered to 200, and no limit gives 50.
  EXPECT_EQ(page(std::nullopt, 0).sessions.size(), 1u);
  EXPECT_EQ(page(std::nullopt, 1000).sessions.size(), 200u);
  EXPECT_EQ(page(std::nullopt, std::nullopt).sessions.size(), 50u);

  // The three paged commands share this exact error, with the rejected cursor quoted in the
  // message.
  const api::ApiError bad{ErrorCode::bad_request, "invalid cursor `abc`"};
  EXPECT_EQ(refused(cmd::ListSessions{"abc", std::nullopt}), bad);
  pl::ClipFilter filter;
  filter.cursor = "abc";
  EXPECT_EQ(refused(cmd::ListClips{filter}), bad);
  pl::LibraryQuery query;
  query.cursor = "abc";
  EXPECT_EQ(refused(cmd::SearchLibrary{query}), bad);
}

TEST_F(QueryCommandsTest, AnUnknownSessionIsNotFoundWhileAClipFilterOnItIsEmpty) {
  const auto unknown = SessionId::generate();
  // Commands that name a session must find it, while a filter merely matches no clips. The JSON
  // comparison also fixes that the last page writes `nextCursor` as null instead of dropping it.
  const api::ApiError missing{ErrorCode::not_found, "session " + unknown.to_string() + " does not exist"};
  EXPECT_EQ(refused(cmd::GetSession{unknown}), missing);
  EXPECT_EQ(refused(cmd::ListSegments{unknown}), missing);
  EXPECT_EQ(refused(cmd::ListEvents{unknown}), missing);
  pl::ClipFilter filter;
  filter.session_id = unknown;
  EXPECT_EQ(answered(cmd::ListClips{filter}).serialize(), R"({"type":"clips","clips":[],"nextCursor":null})");
}

TEST_F(QueryCommandsTest, ATrashedSessionLeavesTheListButStaysReadable) {
  const auto kept = add_session(UnixMillis{1000});
  const auto trashed = add_session(UnixMillis{2000});
  // Gives the trashed session one segment, so that the later ListSegments check has a row to find.
  ok(library::sessions::insert_segment(lib(), pl::SegmentInfo{trashed, SegmentSeq{0}, MediaTime{0}, MediaTime{2'000'000}, Bytes{10}},
                                       "/v/seg0.mp4"));
  end(trashed);
  ASSERT_EQ(ok(library::sessions::trash_session(lib(), {trashed}, UnixMillis{9000})).size(), 1u);

  // The trashed session is the newer of the two and would head this page if it were still listed.
  const auto listed = page(std::nullopt, std::nullopt);
  ASSERT_EQ(listed.sessions.size(), 1u);
  EXPECT_EQ(listed.sessions[0].id, kept);
  EXPECT_EQ(answered(cmd::GetSession{trashed}).get<bodies::Session>()->session.id, trashed);
  const auto segments = answered(cmd::ListSegments{trashed});
  ASSERT_EQ(segments.get<bodies::Segments>()->segments.size(), 1u);
  EXPECT_EQ(segments.get<bodies::Segments>()->segments[0].duration, MediaTime{2'000'000});
  EXPECT_TRUE(answered(cmd::ListEvents{trashed}).get<bodies::Events>()->events.empty());
}

TEST_F(QueryCommandsTest, ASessionStillCapturedReadsLive) {
  const auto id = add_session();
  end(id);
  run_capture(id, true);
  // The session is copied out here because the body it sits in is a temporary that ends with the
  // statement.
  const auto s = answered(cmd::GetSession{id}).get<bodies::Session>()->session;
  EXPECT_TRUE(s.state.is<pl::LiveSession>());
  // The list and the single lookup must report the same state for a session under capture.
  EXPECT_EQ(page(std::nullopt, std::nullopt).sessions.at(0).state, s.state);
}

TEST_F(QueryCommandsTest, TheJobListHoldsThe200Newest) {
  // Creation times run from 1000 to 1249. The newest 200 of the 250 are therefore 1249 down to
  // 1050, which the first and last entries confirm.
  for (int i = 0; i < 250; ++i) {
    pj::JobSpec::Cut cut;
    cut.session_id = SessionId::generate();
    cut.clip_id = ClipId::generate();
    ok(library::jobs::insert_job(lib(), pj::Job{numbered<ovist_protocol::JobId>(i), pj::JobSpec{cut},
                                                pj::Placement{pj::Placement::Local{}}, pj::JobState{pj::JobState::Queued{}},
                                                UnixMillis{1000 + i}, UnixMillis{1000 + i}}));
  }
  const auto jobs = answered(cmd::ListJobs{}).get<bodies::Jobs>()->jobs;
  ASSERT_EQ(jobs.size(), 200u);
  EXPECT_EQ(jobs.front().created_at, UnixMillis{1249});
  EXPECT_EQ(jobs.back().created_at, UnixMillis{1050});
}

TEST_F(QueryCommandsTest, GetStatusTwiceIsEqualAndPublishesNothing) {
  // Set directly in the state with nothing published, so the 77 read at the end shows that the
  // answer is built from current state and not from the last status sent.
  state().disk.free = 77;
  const auto sent = state().last_status;
  const auto first = answered(cmd::GetStatus{});
  EXPECT_EQ(answered(cmd::GetStatus{}), first);
  EXPECT_TRUE(first.get<bodies::Status>()->status.state.is<st::RecorderState::WaitingForGame>());
  // The merged settings must equal the PC and account scopes combined, and the two commands after
  // it return those scopes separately.
  EXPECT_EQ(answered(cmd::GetSettings{}).get<bodies::Settings>()->settings,
            ps::Settings::from_scopes(scopes_.pc, scopes_.account));
  EXPECT_EQ(answered(cmd::GetPcSettings{}).get<bodies::PcSettings>()->settings, scopes_.pc);
  EXPECT_EQ(answered(cmd::GetAccountSettings{}).get<bodies::AccountSettings>()->settings, scopes_.account);
  // Checked after all five reads, so a publication by the settings commands would fail here as
  // well.
  EXPECT_TRUE(published().empty());
  EXPECT_EQ(state().last_status, sent);
  EXPECT_EQ(first.get<bodies::Status>()->status.disk.free, 77u);
}

}  // namespace
}  // namespace ovist_recorder::testing
