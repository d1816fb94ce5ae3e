// The account sync through the running program: `ovist-recorder run --simulated` linked to a
// stand-in cloud on 127.0.0.1, with log files in its data folder. The full pass and its order,
// the cloud's account settings taken and sent back, what the storage receives from the log
// uploads (a full pass, a local and a remote diagnostics request, the shutdown), and a shutdown
// that a silent cloud does not hold up.
#include <gtest/gtest.h>

#include <signal.h>

#include <memory>

#include "cloud_stand_in/cloud_stand_in.h"
#include "protocol/json.h"
#include "recording_program.h"

namespace ovist_recorder::testing {
namespace {

namespace ps = ovist_protocol::settings;
using namespace std::chrono_literals;

constexpr std::string_view kSyncLogComplete = "POST /v1/devices/me/logs/complete";
constexpr std::string_view kStoragePut = "PUT /storage/{object}";

class CloudSyncProgram : public RecordingProgram {
 protected:
  ps::AccountSettings account(int id) {
    const auto got = body(id, R"({"type":"getAccountSettings"})");
    const auto* settings = got.get<api::bodies::AccountSettings>();
    return settings ? settings->settings : ps::AccountSettings{};
  }
  void link(CloudStandIn& cloud) {
    expect_ok(900, R"({"type":"linkCloud","url":")" + cloud.url() + R"(","code":")" + cloud.pairing_code() +
                       R"(","name":"Rig"})");
  }
  void write_log(const std::string& text) {
    fs::create_directories(data() / "logs");
    put(data() / "logs" / "recorder.log", text);
  }
  // The routes of the requests so far that are among `of`, in arrival order.
  static std::vector<std::string> routes(const CloudStandIn& cloud, const std::vector<std::string>& of) {
    std::vector<std::string> out;
    for (const auto& r : cloud.requests())
      if (std::find(of.begin(), of.end(), r.route) != of.end()) out.push_back(r.route);
    return out;
  }
  // The device token the stand-in gave at pairing, as the recorder sends it.
  static std::string device_token(const CloudStandIn& cloud) {
    const auto patch = cloud.requests("PATCH /v1/devices/me");
    if (patch.empty()) return {};
    return patch[0].header("authorization").value_or("").substr(std::string_view("Bearer ").size());
  }
};

// A log line for each kind of secret the redaction knows, and the values that must not leave.
struct Seeded {
  std::string log;
  std::vector<std::string> secrets;
};

Seeded seeded_log() {
  Seeded s;
  const std::vector<std::string> keys{"access_token", "refresh_token", "id_token",   "device_token",     "token",
                                      "password",     "passwd",        "secret",     "client_secret",    "api_key",
                                      "apikey",       "authorization", "cookie",     "set-cookie",       "session_token",
                                      "pairing_code", "signature",     "x-amz-signature", "x-amz-credential",
                                      "x-amz-security-token"};
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::string value = "kv" + std::to_string(i) + "value";
    s.log += "2024-05-01T10:00:00Z DEBUG request " + keys[i] + (i % 2 ? "=" : ": ") + value + " done\n";
    s.secrets.push_back(value);
  }
  for (const std::string name : {"code", "state", "token", "sig", "signature", "X-Amz-Date"}) {
    const std::string value = "q" + name + "val";
    s.log += "GET https://storage.example/o?a=1&" + name + "=" + value + "&b=2\n";
    s.secrets.push_back(value);
  }
  s.log += "sent header Bearer bearervalue0123456789\n";
  s.log += "sent header Basic YmFzaWN1c2VyOmJhc2ljcHc=\n";
  s.log += "claims eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ3aG8ifQ.c2lnbmF0dXJldmFsdWU\n";
  s.log += "proxy https://urlname:urlpass@proxy.example/x\n";
  s.log += R"(opened C:\Users\WinPerson\Videos\Halvane)" "\n";
  s.log += "opened /home/linuxperson/Videos/Halvane and /run/media/mediaperson/USB\n";
  s.log += "signed in as someone.else@example.org\n";
  for (const std::string secret : {"bearervalue0123456789", "YmFzaWN1c2VyOmJhc2ljcHc=",
                                   "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ3aG8ifQ.c2lnbmF0dXJldmFsdWU", "urlname",
                                   "urlpass", "WinPerson", "linuxperson", "mediaperson", "someone.else@example.org"})
    s.secrets.push_back(secret);
  return s;
}

// Its log goes under a plan of two parts, though the text fills one: each planned part is sent,
// the second empty, and the completion lists both.
TEST_F(CloudSyncProgram, AFullPassWithNothingToChangeRunsEveryStepInOrder) {
  CloudStandIn cloud;
  cloud.plan(CloudStandIn::PlanKind::multipart, 2);
  launch();
  const auto settings = account(1);
  cloud.set_account_settings(settings);
  write_log("the recorder started\n");
  link(cloud);
  ASSERT_TRUE(cloud.wait_requests(kSyncLogComplete, 1, 30s));
  const std::vector<std::string> steps{"PATCH /v1/devices/me",
                                       "PUT /v1/devices/me/settings",
                                       "GET /v1/account/settings",
                                       "PUT /v1/account/settings",
                                       "POST /v1/sync/changes",
                                       "GET /v1/sync/feed",
                                       "PUT /v1/devices/me/diagnostics",
                                       "POST /v1/devices/me/logs/upload",
                                       std::string(kStoragePut),
                                       std::string(kSyncLogComplete)};
  EXPECT_EQ(routes(cloud, steps), (std::vector<std::string>{steps[0], steps[1], steps[2], steps[5], steps[6], steps[7],
                                                            steps[8], steps[8], steps[9]}));
  const auto parts = cloud.requests(kStoragePut);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[1].body_size, 0u);
  EXPECT_EQ(cloud.requests("GET /v1/sync/feed")[0].target, "/v1/sync/feed?after=0&limit=500");
  // The mirror carries the PC's settings as a client reads them, the report the diagnostics.
  const auto pc = body(2, R"({"type":"getPcSettings"})").get<api::bodies::PcSettings>()->settings;
  ASSERT_EQ(cloud.pc_settings_reports().size(), 1u);
  EXPECT_EQ(cloud.pc_settings_reports()[0], pc);
  ASSERT_EQ(cloud.diagnostics_reports().size(), 1u);
  EXPECT_NE(cloud.diagnostics_reports()[0].find(R"("deviceId":)"), std::string::npos);
  const auto log = cloud.object(CloudStandIn::kLogTarget);
  ASSERT_TRUE(log) << "the completion was refused";
  EXPECT_EQ(log->bytes, "--- recorder.log ---\nthe recorder started\n");
  EXPECT_EQ(log->etags.size(), 2u);
  EXPECT_EQ(account(3), settings);
  stop();
}

TEST_F(CloudSyncProgram, TheCloudsAccountSettingsAreTakenAndSentBack) {
  CloudStandIn cloud;
  launch();
  auto theirs = account(1);
  theirs.privacy.never_capture = {"banking.exe"};
  cloud.set_account_settings(theirs);
  link(cloud);
  ASSERT_TRUE(until([](const st::DaemonEvent& e) { return e.is<Ev::AccountSettingsChanged>(); }));
  EXPECT_EQ(account(2), theirs);
  // The change is an ordinary one: its own run sends the same settings back.
  ASSERT_TRUE(cloud.wait_requests("PUT /v1/account/settings", 1, 30s));
  EXPECT_EQ(ovist_protocol::json::from_json<ps::AccountSettings>(cloud.requests("PUT /v1/account/settings")[0].body).value(),
            theirs);
  stop();
}

TEST_F(CloudSyncProgram, NoSecretOfTheLogsOrTheLinkReachesStorageOrABody) {
  CloudStandIn cloud;
  cloud.plan(CloudStandIn::PlanKind::single);
  launch();
  auto seeded = seeded_log();
  write_log(seeded.log);
  link(cloud);
  ASSERT_TRUE(cloud.wait_requests(kSyncLogComplete, 1, 30s));
  const auto token = device_token(cloud);
  ASSERT_GE(token.size(), 8u);

  // The token itself in the log; then a local and a remote diagnostics request, then the shutdown.
  seeded.log += "linked with device token " + token + " now\n";
  seeded.log += "asked /v1/devices/me?token=" + token + " and device_token=" + token + " too\n";
  write_log(seeded.log);
  expect_ok(1, R"({"type":"uploadDiagnostics"})");
  ASSERT_TRUE(cloud.wait_requests(kSyncLogComplete, 2, 30s));
  auto session = cloud.wait_session(0, 30s);
  ASSERT_TRUE(session);
  session->send_text(R"({"id":77,"command":{"type":"uploadDiagnostics"}})");
  ASSERT_TRUE(session->wait_texts(
      [](const auto& texts) {
        return std::any_of(texts.begin(), texts.end(), [](const std::string& t) { return t.find(R"("id":77,"result":{"type":"ok")") != std::string::npos; });
      },
      30s));
  EXPECT_EQ(cloud.requests(kSyncLogComplete).size(), 3u);
  stop();
  ASSERT_EQ(cloud.requests(kSyncLogComplete).size(), 4u) << "the shutdown's upload";

  const auto stored = cloud.requests(kStoragePut);
  ASSERT_EQ(stored.size(), 4u);
  seeded.secrets.push_back(token);
  for (const auto& put : stored) {
    EXPECT_NE(put.body.find("signed in as [email]"), std::string::npos) << "the log went up";
    for (const auto& secret : seeded.secrets) EXPECT_EQ(put.body.find(secret), std::string::npos) << secret;
  }
  EXPECT_NE(stored.back().body.find("linked with device token [redacted] now"), std::string::npos);
  EXPECT_NE(stored.back().body.find("asked /v1/devices/me?token=[redacted] and device_token=[redacted] too"),
            std::string::npos)
      << stored.back().body;

  // The token travels in the authorization header of API requests only.
  for (const auto& r : cloud.requests()) {
    const bool storage = r.route == kStoragePut;
    EXPECT_EQ(r.target.find(token), std::string::npos) << r.route;
    EXPECT_EQ(r.body.find(token), std::string::npos) << r.route;
    for (const auto& [name, value] : r.headers) {
      if (name == "authorization" && !storage) {
        EXPECT_EQ(value, "Bearer " + token) << r.route;
        continue;
      }
      EXPECT_EQ(value.find(token), std::string::npos) << r.route << " " << name;
    }
    if (storage) {
      EXPECT_EQ(r.header("authorization"), std::nullopt);
    }
  }
}

// The diagnostics upload keeps to the user's upload cap like every other upload: at 200 kbit/s
// (25,000 bytes a second, a quarter second of it sent at once) 120,000 bytes of log take at
// least 4.5 s to arrive. Before, the log upload paced itself with a pacer of its own that knew
// no cap, and the whole log went at once.
TEST_F(CloudSyncProgram, TheDiagnosticsUploadKeepsToTheUploadCap) {
  CloudStandIn cloud;
  cloud.plan(CloudStandIn::PlanKind::single);
  launch();
  std::string log;
  for (int i = 0; log.size() < 120'000; ++i) log += "2024-05-01T10:00:00Z INFO a line of the recorder's log " + std::to_string(i) + "\n";
  write_log(log);
  link(cloud);
  ASSERT_TRUE(cloud.wait_requests(kSyncLogComplete, 1, 30s));
  auto pc = body(1, R"({"type":"getPcSettings"})").get<api::bodies::PcSettings>()->settings;
  pc.cloud.upload_cap_kbps = 200;
  expect_ok(2, R"({"type":"updatePcSettings","settings":)" + ovist_protocol::json::to_json(pc) + "}");
  expect_ok(3, R"({"type":"uploadDiagnostics"})");
  ASSERT_TRUE(cloud.wait_requests(kSyncLogComplete, 2, 60s));
  const auto stored = cloud.requests(kStoragePut);
  ASSERT_EQ(stored.size(), 2u);
  const auto& capped = stored.back();
  ASSERT_GE(capped.body_size, 120'000u);
  const double floor_s = (static_cast<double>(capped.body_size) - 6'250.0) / 25'000.0;
  EXPECT_GE(std::chrono::duration<double>(capped.finished - capped.arrived).count(), floor_s * 0.95);
  stop();
}

TEST_F(CloudSyncProgram, ASilentCloudDoesNotHoldUpTheShutdown) {
  CloudStandIn cloud;
  launch();
  write_log("a line\n");
  link(cloud);
  ASSERT_TRUE(cloud.wait_requests(kSyncLogComplete, 1, 30s));
  cloud.fault("POST /v1/devices/me/logs/upload", StandInFault{.hold = true});
  ws_.reset();
  process_->signal(SIGTERM);
  EXPECT_TRUE(process_->wait_for_output("the last log upload did not finish before shutdown")) << process_->out();
  EXPECT_EQ(process_->wait_exit(), std::optional<int>(0)) << process_->err();
  EXPECT_EQ(cloud.requests("POST /v1/devices/me/logs/upload").size(), 2u);
  cloud.release();
}

}  // namespace
}  // namespace ovist_recorder::testing
