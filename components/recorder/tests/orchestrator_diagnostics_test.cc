// The diagnostics report over a real library: this PC's facts, zero counts on a fresh library,
// and the last session's statistics, which are left out when they do not read.
#include <gtest/gtest.h>

#include <sys/utsname.h>

#include "orchestrator_state_support.h"

namespace ovist_recorder::testing {
namespace {

class DiagnosticsTest : public StateTest {
 protected:
  st::DiagnosticsReport report() {
    auto body = answered(cmd::GetDiagnostics{});
    const auto* d = body.get<api::bodies::Diagnostics>();
    EXPECT_NE(d, nullptr);
    return d ? d->report : st::DiagnosticsReport{};
  }
  void store_last_session(const std::string& text) {
    ASSERT_TRUE(wait(lib().set_meta("last_session_stats", text)).has_value());
  }
};

TEST_F(DiagnosticsTest, AFreshLibraryReportsThisPCAndNothingElse) {
  const auto before = ovist_protocol::now_ms();
  // The address the API was bound to, a free port when another user held the default one.
  net::set_port(state().config.listen, 47901);
  const auto r = report();
  EXPECT_EQ(r.api_port, 47901);
  EXPECT_EQ(r.device_id.to_string(), one("SELECT value FROM meta WHERE key = 'device_id'"));
  EXPECT_GE(r.generated_at.value, before.value);
  EXPECT_EQ(r.app_version, "0.1.2");
  EXPECT_EQ(r.api_version, 1u);
  utsname u{};
  ASSERT_EQ(uname(&u), 0);
  EXPECT_EQ(r.os, std::string("linux ") + u.machine);
  EXPECT_EQ(r.library, ovist_protocol::library::LibraryStats{});
  EXPECT_TRUE(r.recent_failures.empty());
  EXPECT_EQ(r.status, orch::build_status(state()));
  EXPECT_FALSE(r.last_session.has_value());
  EXPECT_EQ(ovist_protocol::json::to_json(r).find("lastSession"), std::string::npos);
  EXPECT_TRUE(published().empty());
}

TEST_F(DiagnosticsTest, ALinkedPCReportsItsLinkAndTheUploads) {
  cloud(true);
  st::UploadStatus uploads;
  uploads.queued_bytes = Bytes{123};
  state().upload_status->set(uploads);
  const auto r = report();
  const auto* linked = r.cloud.get<st::CloudLink::Linked>();
  ASSERT_NE(linked, nullptr);
  EXPECT_EQ(linked->url, "https://cloud.test");
  EXPECT_EQ(linked->device_id, self_);
  EXPECT_EQ(linked->pending_changes, 0u);
  EXPECT_EQ(r.uploads, uploads);
  EXPECT_EQ(ovist_protocol::json::to_json(r).find("s3cret"), std::string::npos);
}

TEST_F(DiagnosticsTest, TheLastSessionIsReportedOnlyWhenItReads) {
  CapturedLog log;
  store_last_session("not json {");
  EXPECT_FALSE(report().last_session.has_value());
  EXPECT_TRUE(log.with("last session").empty());

  st::SessionStats stats;
  stats.session_id = add_session();
  stats.frames = 600;
  store_last_session(ovist_protocol::json::to_json(stats));
  EXPECT_EQ(report().last_session, stats);
}

TEST_F(DiagnosticsTest, AnUnreadableLastSessionIsLoggedAndLeftOut) {
  CapturedLog log;
  store_last_session("{}");
  // Reading that one key fails; every other key reads as stored.
  RawDb raw(db_path());
  ASSERT_EQ(raw.exec("ALTER TABLE meta RENAME TO meta_rows; CREATE VIEW meta AS SELECT key, CASE WHEN key = "
                     "'last_session_stats' THEN json_extract('{', '$') ELSE value END AS value FROM meta_rows"),
            "");
  EXPECT_FALSE(report().last_session.has_value());
  EXPECT_EQ(log.with("WARN ovist_recorder::orchestrator::library: cannot read the last session's stats "
                     "err=\"database error: malformed JSON\"")
                .size(),
            1u)
      << log.with("last session").size();
  // A failed library count ends the report.
  ASSERT_EQ(raw.exec("DROP TABLE jobs"), "");
  EXPECT_EQ(refused(cmd::GetDiagnostics{}).code, api::ErrorCode::internal);
}

}  // namespace
}  // namespace ovist_recorder::testing
