// The account sync's runs against the stand-in cloud, with a real library, an orchestrator played
// by the test and real log files: the full pass and its order, the settings exchanges and their
// edge cases, the diagnostics runs, and, through a gateway session, the runs that events start,
// the remote diagnostics and catalog commands and the last log upload at shutdown.
#include "recorder/cloud/connector/sync_job.h"

#include <gtest/gtest.h>

#include "cloud_support.h"
#include "recorder/door/cloud_gateway.h"
#include "protocol/json.h"
#include "recorder/cloud/connector/gateway.h"
#include "recorder/cloud/connector/log_upload.h"
#include "support/captured_log.h"
#include "temp_dir.h"

namespace ovist_recorder::testing {
namespace {

namespace api = ovist_protocol::api;
namespace st = ovist_protocol::status;
namespace ps = ovist_protocol::settings;
namespace connector = cloud::connector;
using connector::SyncKind;
using ovist_runtime::testing::CapturedLog;
using namespace std::chrono_literals;

constexpr std::string_view kLogComplete = "POST /v1/devices/me/logs/complete";
constexpr std::string_view kAccountGet = "GET /v1/account/settings";
constexpr std::string_view kAccountPut = "PUT /v1/account/settings";

class CloudSync : public CloudTest {
 protected:
  void SetUp() override {
    CloudTest::SetUp();
    played_.emplace(rt_, lib());
    std::filesystem::create_directories(data_dir() / "logs");
    put(data_dir() / "logs" / "recorder.log", "a line of this run\n");
  }
  void TearDown() override { played_.reset(); }

  void link() { make_handle(true, {}, clock_); }
  void run(SyncKind kind) { wait(connector::sync_job(handle_, played_->handle(), kind)); }
  // The routes of the requests so far, in arrival order, without the gateway's.
  std::vector<std::string> routes() const {
    std::vector<std::string> out;
    for (const auto& r : cloud_.requests())
      if (r.route != "GET /v1/gateway") out.push_back(r.route);
    return out;
  }
  // How often the account settings were changed through the orchestrator.
  long updates() {
    const auto seen = played_->commands();
    return std::count(seen.begin(), seen.end(), "updateAccountSettings");
  }
  std::optional<std::string> mark() { return ok(lib().meta("cloud_account_settings_dirty")); }
  void set_mark() { ok(lib().set_meta("cloud_account_settings_dirty", std::optional<std::string>("1"))); }
  static std::vector<std::string> failures(const CapturedLog& log) { return log.with("cloud sync failed"); }
  // Settings other than the defaults.
  static ps::AccountSettings changed_account() {
    ps::AccountSettings s;
    s.privacy.never_capture = {"other.exe"};
    return s;
  }

  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(true);
  std::optional<PlayedOrchestrator> played_;
};

TEST_F(CloudSync, AFullPassWithNothingToChangeSendsEachStepInOrder) {
  link();
  cloud_.set_account_settings(played_->state().account);
  CapturedLog log;
  run(SyncKind::all);
  EXPECT_TRUE(failures(log).empty()) << ::testing::PrintToString(failures(log));
  const std::vector<std::string> expected{"PATCH /v1/devices/me",
                                          "PUT /v1/devices/me/settings",
                                          std::string(kAccountGet),
                                          "GET /v1/sync/feed",
                                          "PUT /v1/devices/me/diagnostics",
                                          "POST /v1/devices/me/logs/upload",
                                          "PUT /storage/{object}",
                                          std::string(kLogComplete)};
  EXPECT_EQ(routes(), expected);
  EXPECT_EQ(cloud_.requests("GET /v1/sync/feed")[0].target, "/v1/sync/feed?after=0&limit=500");
  ASSERT_EQ(cloud_.pc_settings_reports().size(), 1u);
  EXPECT_EQ(cloud_.pc_settings_reports()[0], played_->state().pc);
  ASSERT_EQ(cloud_.diagnostics_reports().size(), 1u);
  EXPECT_NE(cloud_.diagnostics_reports()[0].find(R"("appVersion":"test")"), std::string::npos);
  // Nothing changed here: the settings were only read.
  EXPECT_EQ(played_->commands(), (std::vector<std::string>{"getPcSettings", "getAccountSettings", "getDiagnostics"}));
  EXPECT_EQ(mark(), std::nullopt);
  EXPECT_TRUE(handle_->last_synced_at().has_value());

  // A recorded change goes up between the account step and the feed; the report of the role is
  // not repeated, and the same logs are not sent again.
  record_change();
  run(SyncKind::all);
  const auto all = routes();
  const std::vector<std::string> second(all.begin() + static_cast<std::ptrdiff_t>(expected.size()), all.end());
  EXPECT_EQ(second, (std::vector<std::string>{"PUT /v1/devices/me/settings", std::string(kAccountGet),
                                              "POST /v1/sync/changes", "GET /v1/sync/feed",
                                              "PUT /v1/devices/me/diagnostics"}));
}

TEST_F(CloudSync, TheAccountStepSendsALocalChangeAndTakesTheCloudsOtherwise) {
  link();
  // Marked: the local settings go up without a fetch, and the mark goes.
  set_mark();
  cloud_.set_account_settings(changed_account());
  run(SyncKind::all);
  EXPECT_TRUE(cloud_.requests(kAccountGet).empty());
  ASSERT_EQ(cloud_.requests(kAccountPut).size(), 1u);
  EXPECT_EQ(cloud_.account_settings(), played_->state().account);
  EXPECT_EQ(mark(), std::nullopt);

  // The cloud has none yet (404): it gets this PC's, and the pass goes on.
  cloud_.set_account_settings(std::nullopt);
  run(SyncKind::all);
  EXPECT_EQ(cloud_.requests(kAccountGet).size(), 1u);
  EXPECT_EQ(cloud_.requests(kAccountPut).size(), 2u);
  EXPECT_EQ(cloud_.account_settings(), played_->state().account);
  EXPECT_EQ(cloud_.requests("GET /v1/sync/feed").size(), 2u);

  // Other settings in the cloud: applied here, the mark the change made deleted, nothing sent up.
  cloud_.set_account_settings(changed_account());
  run(SyncKind::all);
  EXPECT_EQ(played_->state().account, changed_account());
  EXPECT_EQ(played_->commands().back(), "getDiagnostics");
  EXPECT_EQ(updates(), 1);
  EXPECT_EQ(mark(), std::nullopt);
  EXPECT_EQ(cloud_.requests(kAccountPut).size(), 2u);

  // The `AccountSettings` run sends them back.
  run(SyncKind::account_settings);
  ASSERT_EQ(cloud_.requests(kAccountPut).size(), 3u);
  EXPECT_EQ(ovist_protocol::json::from_json<ps::AccountSettings>(cloud_.requests(kAccountPut)[2].body).value(),
            changed_account());
}

TEST_F(CloudSync, ALocalChangeDuringAnExchangeIsNeitherOverwrittenNorForgotten) {
  link();
  cloud_.set_account_settings(changed_account());
  // The change lands while the fetch is on its way: the cloud's copy is not applied.
  cloud_.fault(std::string(kAccountGet), StandInFault{.hold = true, .times = 1});
  auto pass = rt_.spawn(connector::sync_job(handle_, played_->handle(), SyncKind::all));
  ASSERT_TRUE(cloud_.wait_requests(kAccountGet, 1, 30s));
  set_mark();
  cloud_.release();
  wait(pass.join());
  EXPECT_EQ(updates(), 0);
  EXPECT_EQ(mark(), std::optional<std::string>("1"));

  // The change lands while the upload is on its way: the mark stays for the change's own run.
  cloud_.fault(std::string(kAccountPut), StandInFault{.hold = true, .times = 1});
  auto upload = rt_.spawn(connector::sync_job(handle_, played_->handle(), SyncKind::account_settings));
  ASSERT_TRUE(cloud_.wait_requests(kAccountPut, 1, 30s));
  {
    std::lock_guard lock(played_->state().m);
    played_->state().account.privacy.never_capture = {"third.exe"};
  }
  cloud_.release();
  wait(upload.join());
  EXPECT_EQ(mark(), std::optional<std::string>("1"));
  run(SyncKind::account_settings);
  EXPECT_EQ(mark(), std::nullopt);
}

TEST_F(CloudSync, FailuresEndTheRunWithOneWarning) {
  link();
  CapturedLog log;
  cloud_.fault(std::string(kAccountGet), StandInFault{.reply = StandInResponse::empty(503), .times = 1});
  run(SyncKind::all);
  ASSERT_EQ(failures(log).size(), 1u);
  EXPECT_EQ(log.matching({" WARN ovist_recorder::cloud::connector: cloud sync failed", "what=All",
                          R"(err="Halvane Cloud answered 503 Service Unavailable: Service Unavailable")"})
                .size(),
            1u)
      << failures(log)[0];
  EXPECT_EQ(routes().back(), kAccountGet) << "nothing after the failed step";

  const api::ResponseBody empty(api::bodies::Empty{});
  played_->answer("getPcSettings", empty);
  run(SyncKind::pc_settings);
  EXPECT_EQ(log.matching({"what=PcSettings", R"(err="internal error: unexpected settings response")"}).size(), 1u);
  played_->answer("getAccountSettings", empty);
  run(SyncKind::account_settings);
  EXPECT_EQ(log.matching({"what=AccountSettings", R"(err="internal error: unexpected settings response")"}).size(), 1u);
  played_->answer("getDiagnostics", empty);
  run(SyncKind::diagnostics);
  EXPECT_EQ(log.matching({"what=Diagnostics", R"(err="internal error: unexpected diagnostics response")"}).size(), 1u);
  played_->usual_answers();

  // A mirror answered with something else than the cloud's copy of the settings.
  cloud_.fault("PUT /v1/devices/me/settings", StandInFault{.reply = StandInResponse::json(200, "{}"), .times = 1});
  run(SyncKind::pc_settings);
  EXPECT_EQ(log.matching({"what=PcSettings", "err=\"Halvane Cloud is unreachable: cannot read the reply: "}).size(), 1u)
      << failures(log).back();

  // An orchestrator that has stopped.
  wait(connector::sync_job(handle_, stopped_orchestrator(), SyncKind::pc_settings));
  EXPECT_EQ(log.matching({"what=PcSettings", R"(err="the recorder is shutting down")"}).size(), 1u);
}

TEST_F(CloudSync, OnAnUnlinkedPcTheFeedRunFailsWhileChangesAndRoleRunsSayNothing) {
  make_handle(false, {}, clock_);
  CapturedLog log;
  run(SyncKind::changes);
  run(SyncKind::role);
  EXPECT_TRUE(failures(log).empty());
  run(SyncKind::feed);
  run(SyncKind::all);
  EXPECT_EQ(log.matching({"what=Feed", R"(err="this PC is not linked")"}).size(), 1u);
  EXPECT_EQ(log.matching({"what=All", R"(err="this PC is not linked")"}).size(), 1u);
  EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(CloudSync, ADiagnosticsRunSendsTheLogsOnlyAfterTheReportAndWhateverTheLastUploadWas) {
  link();
  CapturedLog log;
  cloud_.fault("PUT /v1/devices/me/diagnostics",
               StandInFault{.reply = StandInResponse::api_error(500, "internal", "report store down"), .times = 1});
  run(SyncKind::diagnostics);
  EXPECT_EQ(log.matching({"what=Diagnostics", R"(err="Halvane Cloud answered 500 Internal Server Error: report store down")"})
                .size(),
            1u);
  EXPECT_TRUE(cloud_.requests("POST /v1/devices/me/logs/upload").empty());

  // Any 2xx takes the report; the same logs go again a minute after the last upload.
  cloud_.fault("PUT /v1/devices/me/diagnostics", StandInFault{.reply = StandInResponse::json(201, "not json"), .times = 1});
  run(SyncKind::diagnostics);
  ASSERT_EQ(cloud_.requests(kLogComplete).size(), 1u);
  clock_->advance(60s);
  run(SyncKind::diagnostics);
  EXPECT_EQ(cloud_.requests(kLogComplete).size(), 2u);
  // The full pass does not send them again so soon.
  run(SyncKind::all);
  EXPECT_EQ(cloud_.requests(kLogComplete).size(), 2u);
  EXPECT_EQ(failures(log).size(), 1u);
}

// Through a gateway session: what the session starts and what the cloud asks of it.
class CloudSyncGateway : public CloudSync {
 protected:
  void TearDown() override {
    stop();
    CloudSync::TearDown();
  }
  void start() {
    make_handle(true, {}, gateway_clock_);
    loop_ = rt_.spawn(connector::run(
        handle_, played_->handle(),
        door::cloud_gateway_door(std::make_shared<const door::Answerers>(
            door::Answerers{.orchestrator = played_->handle(), .cloud = handle_})),
        stop_.second));
    session_ = cloud_.wait_session(0, 30s);
    ASSERT_TRUE(session_);
    // The connect's full pass has sent the logs once.
    ASSERT_TRUE(cloud_.wait_requests(kLogComplete, 1, 30s));
  }
  void stop() {
    if (!loop_) return;
    stop_.first.send(true);
    (void)wait(loop_->join());
    loop_.reset();
  }
  bool answered(const std::string& part) {
    return session_->wait_texts(
        [&](const std::vector<std::string>& texts) {
          return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.find(part) != std::string::npos; });
        },
        30s);
  }
  bool has_text(const std::string& part) {
    const auto texts = session_->texts();
    return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.find(part) != std::string::npos; });
  }

  std::shared_ptr<ManualClock> gateway_clock_ = std::make_shared<ManualClock>(false);
  std::shared_ptr<GatewaySession> session_;
  std::optional<ovist_runtime::JoinHandle<void>> loop_;
  std::pair<ovist_runtime::watch::Sender<bool>, ovist_runtime::watch::Receiver<bool>> stop_ =
      ovist_runtime::watch::channel(false);
};

TEST_F(CloudSyncGateway, SettingsEventsStartTheirRunsAtOnce) {
  start();
  (void)events_.sender().send(st::DaemonEvent{st::DaemonEventKinds::PcSettingsChanged{played_->state().pc}});
  EXPECT_TRUE(cloud_.wait_requests("PUT /v1/devices/me/settings", 2, 30s));
  (void)events_.sender().send(st::DaemonEvent{st::DaemonEventKinds::AccountSettingsChanged{played_->state().account}});
  EXPECT_TRUE(cloud_.wait_requests(std::string(kAccountPut), 2, 30s)) << "the connect's pass put the first";
}

TEST_F(CloudSyncGateway, RemoteDiagnosticsAnswerAfterTheLogsAndARemoteCatalogSyncAtOnce) {
  start();
  // Unthrottled, a minute after the connect's upload; the answer waits for the completion.
  cloud_.fault(std::string(kLogComplete), StandInFault{.hold = true, .times = 1});
  session_->send_text(R"({"id":5,"command":{"type":"uploadDiagnostics"}})");
  ASSERT_TRUE(cloud_.wait_requests(kLogComplete, 2, 30s));
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(has_text(R"("id":5)"));
  cloud_.release();
  ASSERT_TRUE(answered(R"({"type":"response","id":5,"result":{"type":"ok","body":{"type":"empty"}}})"));

  // A refused report: the cloud's text, and no logs.
  cloud_.fault("PUT /v1/devices/me/diagnostics",
               StandInFault{.reply = StandInResponse::api_error(503, "unavailable", "try later"), .times = 1});
  session_->send_text(R"({"id":6,"command":{"type":"uploadDiagnostics"}})");
  ASSERT_TRUE(answered(R"("id":6,"result":{"type":"err","error":{"code":"unavailable","message":"Halvane Cloud answered 503 Service Unavailable: try later"}})"))
      << ::testing::PrintToString(session_->texts());
  EXPECT_EQ(cloud_.requests("POST /v1/devices/me/logs/upload").size(), 2u);

  // The catalog sync answers before its pull, which then follows.
  const auto pulls = cloud_.requests("GET /v1/sync/feed").size();
  cloud_.fault("GET /v1/sync/feed", StandInFault{.hold = true, .times = 1});
  session_->send_text(R"({"id":7,"command":{"type":"syncCatalog"}})");
  ASSERT_TRUE(answered(R"({"type":"response","id":7,"result":{"type":"ok","body":{"type":"empty"}}})"));
  EXPECT_TRUE(cloud_.wait_requests("GET /v1/sync/feed", pulls + 1, 30s));
  cloud_.release();
  // Neither reached the orchestrator.
  for (const auto& c : played_->commands()) {
    EXPECT_NE(c, "uploadDiagnostics");
    EXPECT_NE(c, "syncCatalog");
  }
}

TEST_F(CloudSyncGateway, RemoteDiagnosticsOverLogsThatCannotBeCleanedAnswerThatFailure) {
  start();
  put(data_dir() / "logs" / "recorder.log", "token" + std::string(600'000, ' ') + "\n");
  session_->send_text(R"({"id":8,"command":{"type":"uploadDiagnostics"}})");
  ASSERT_TRUE(answered(
      R"({"type":"response","id":8,"result":{"type":"err","error":{"code":"internal","message":"internal error: cannot redact the logs; nothing sent"}}})"))
      << ::testing::PrintToString(session_->texts());
  // The report went up; the logs did not.
  EXPECT_EQ(cloud_.diagnostics_reports().size(), 2u);
  EXPECT_EQ(cloud_.requests("POST /v1/devices/me/logs/upload").size(), 1u);
}

TEST_F(CloudSyncGateway, AtShutdownASilentCloudGetsThreeSecondsForTheLastLogs) {
  start();
  CapturedLog log;
  cloud_.fault("POST /v1/devices/me/logs/upload", StandInFault{.hold = true});
  stop_.first.send(true);
  ASSERT_TRUE(cloud_.wait_requests("POST /v1/devices/me/logs/upload", 2, 30s));
  ASSERT_TRUE(eventually([&] {
    const auto sleeps = gateway_clock_->sleeps();
    return std::find(sleeps.begin(), sleeps.end(), connector::kLastLogUploadLimit) != sleeps.end();
  }));
  gateway_clock_->advance(connector::kLastLogUploadLimit - 1ms);
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(log.with("the last log upload did not finish before shutdown").empty());
  gateway_clock_->advance(1ms);
  (void)wait(loop_->join());
  loop_.reset();
  EXPECT_EQ(log.with(" WARN ovist_recorder::cloud::connector: the last log upload did not finish before shutdown").size(), 1u);
  ASSERT_TRUE(session_->wait_ended(30s));
  cloud_.release();
}

}  // namespace
}  // namespace ovist_recorder::testing
