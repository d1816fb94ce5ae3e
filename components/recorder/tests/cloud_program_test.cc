// The cloud connection through the running program: `ovist-recorder run --simulated` linked over
// HTTPS to a stand-in cloud with a test CA (trusted through SSL_CERT_FILE), its gateway session
// driving commands and the catalog changes pushed as they come.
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

class CloudProgram : public RecordingProgram {
 protected:
  void launch_trusting(const CloudStandIn& cloud) { launch({}, {"SSL_CERT_FILE=" + cloud.ca_file().string()}); }
  std::optional<st::CloudLink::Linked> link(int id) {
    const auto got = body(id, R"({"type":"getCloudLink"})");
    const auto* cloud = got.get<api::bodies::CloudLink>();
    const auto* linked = cloud ? cloud->link.get<st::CloudLink::Linked>() : nullptr;
    if (!linked) return std::nullopt;
    return *linked;
  }
  static std::string link_command(const CloudStandIn& cloud, const std::string& code) {
    return R"({"type":"linkCloud","url":")" + cloud.url() + R"(","code":")" + code + R"(","name":"Rig"})";
  }
  static bool connected_event(const st::DaemonEvent& e) {
    const auto* changed = e.get<Ev::CloudLinkChanged>();
    const auto* linked = changed ? changed->link.get<st::CloudLink::Linked>() : nullptr;
    return linked && linked->connected;
  }
};

TEST_F(CloudProgram, ALinkedPcServesTheGatewayReportsItsRoleAndPushesItsChanges) {
  auto owned = std::make_unique<CloudStandIn>(StandInOptions{.tls = true});
  CloudStandIn& cloud = *owned;
  launch_trusting(cloud);

  // Linking over HTTPS; the gateway session follows and the PC reports itself connected.
  expect_ok(1, link_command(cloud, cloud.pairing_code()));
  ASSERT_TRUE(until(connected_event));
  auto session = cloud.wait_session(0, 10s);
  ASSERT_TRUE(session);
  EXPECT_TRUE(session->upgrade().header("authorization").value_or("").starts_with("Bearer "));
  ASSERT_TRUE(cloud.wait_requests("PATCH /v1/devices/me", 1, 10s));
  ASSERT_EQ(cloud.device_updates().size(), 1u);
  EXPECT_EQ(cloud.device_updates()[0].capabilities,
            std::optional(std::vector<ps::DeviceCapability>{ps::DeviceCapability::playback}));
  EXPECT_FALSE(cloud.device_updates()[0].role.has_value());

  // A command from the cloud is answered on the session under its id.
  session->send_text(R"({"id":7,"command":{"type":"getStatus"}})");
  ASSERT_TRUE(session->wait_texts(
      [](const auto& texts) {
        return std::any_of(texts.begin(), texts.end(), [](const std::string& t) {
          return t.find(R"("type":"response","id":7,"result":{"type":"ok","body":{"type":"status")") !=
                 std::string::npos;
        });
      },
      10s))
      << ::testing::PrintToString(session->texts());

  // With the clip list synced, a session's changes are pushed as they come and trimmed once taken.
  auto settings = body(3, R"({"type":"getPcSettings"})").get<api::bodies::PcSettings>()->settings;
  settings.sync_clip_list = true;
  expect_ok(4, R"({"type":"updatePcSettings","settings":)" + ovist_protocol::json::to_json(settings) + "}");
  expect_ok(5, R"({"type":"startSession"})");
  ASSERT_TRUE(until([](const auto& e) {
    const auto* s = session_of(e);
    return s && s->state.template is<pl::LiveSession>();
  }));
  const auto pushed = [&] {
    for (const auto& push : cloud.pushes())
      for (const auto& change : push.changes)
        if (change.change.template is<ovist_protocol::catalog::SessionUpserted>()) return true;
    return false;
  };
  ASSERT_TRUE(ovist_runtime::testing::wait_until(pushed, 10ms));
  std::optional<st::CloudLink::Linked> now;
  int asked = 1000;
  ovist_runtime::testing::wait_until(
      [&] {
        now = link(asked++);
        return now && now->pending_changes == 0 && now->last_synced_at;
      },
      20ms);
  ASSERT_TRUE(now);
  EXPECT_TRUE(now->connected);
  EXPECT_TRUE(now->sync_clip_list);
  EXPECT_EQ(now->pending_changes, 0u);
  EXPECT_TRUE(now->last_synced_at.has_value());

  // A new role is told to the account.
  expect_ok(6, R"({"type":"stopSession"})");
  ASSERT_TRUE(until([](const auto& e) {
    const auto* s = session_of(e);
    return s && s->state.template is<pl::EndedSession>();
  }));
  expect_ok(2, R"({"type":"setRole","role":"storageBox"})");
  ASSERT_TRUE(cloud.wait_requests("PATCH /v1/devices/me", 2, 10s));
  EXPECT_EQ(cloud.device_updates().back().role, ps::DeviceRole::storage_box);
  EXPECT_FALSE(cloud.device_updates().back().name.has_value());
  EXPECT_TRUE(process_->wait_for_output("told the account about this PC's role role=storageBox"));

  // Stopping closes the session with a close frame that carries no status.
  stop();
  ASSERT_TRUE(session->wait_ended(10s));
  ASSERT_TRUE(session->closed_with().has_value());
  EXPECT_FALSE(session->closed_with()->has_value());

  // The same address behind a certificate for another name: the gateway is not trusted.
  const auto port = cloud.port();
  session.reset();
  owned.reset();
  {
    CloudStandIn impostor(StandInOptions{.tls = true, .certificate_names = {"wrong.example"}, .port = port});
    launch_trusting(impostor);
    ASSERT_TRUE(process_->wait_for_output("cloud gateway connection lost")) << process_->out();
    EXPECT_EQ(impostor.gateway_sessions(), 0u);
    const auto still = link(300);
    ASSERT_TRUE(still);
    EXPECT_FALSE(still->connected);
    stop();
  }
}

TEST_F(CloudProgram, PairingRefusesACertificateForAnotherName) {
  CloudStandIn cloud(StandInOptions{.tls = true, .certificate_names = {"wrong.example"}});
  launch_trusting(cloud);
  const auto refused = request(1, link_command(cloud, cloud.pairing_code()));
  const auto* err = refused.get<api::ResponseResult::Err>();
  ASSERT_TRUE(err);
  EXPECT_EQ(err->error.code, api::ErrorCode::unavailable);
  EXPECT_TRUE(err->error.message.starts_with("Halvane Cloud is unreachable: ")) << err->error.message;
  EXPECT_FALSE(link(2).has_value());
  EXPECT_EQ(cloud.gateway_sessions(), 0u);
  EXPECT_TRUE(cloud.requests("POST /v1/devices/pair").empty());
  stop();
}

}  // namespace
}  // namespace ovist_recorder::testing
