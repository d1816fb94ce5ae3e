// The cloud link's commands over a real library and a stand-in cloud on 127.0.0.1: pairing and
// its refusals, what is stored and published, unlinking, and the two wake-up commands.
#include "recorder/cloud/answers.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "cloud_commands_support.h"
#include "support/captured_log.h"
#include "cloud_stand_in/cloud_stand_in.h"
#include "library_ops_support.h"
#include "recorder/events/event_stream.h"
#include "recorder/library/changes.h"
#include "runtime/select.h"
#include "runtime/time.h"

namespace ovist_recorder::testing {
namespace {

namespace api = ovist_protocol::api;
namespace cmd = ovist_protocol::api::commands;
namespace st = ovist_protocol::status;
using api::ErrorCode;
using ovist_runtime::Task;

constexpr std::string_view kToken = "tok-4f1c9a-secret";

class CloudLinkCommands : public LibraryOpsTest {
 protected:
  void SetUp() override {
    LibraryOpsTest::SetUp();
    make_handle(false);
    cloud_.on("POST", "/v1/devices/pair", [this](const SeenRequest& seen) { return pair_reply(seen); },
              CloudStandIn::Auth::none);
  }

  void make_handle(bool sync_clip_list) {
    handle_ = cloud::CloudHandle::create(cloud::CloudHandle::Init{.lib = lib(),
                                                                  .events = events_.sender(),
                                                                  .device_id = self_,
                                                                  .link = std::nullopt,
                                                                  .logs_dir = data_dir() / "logs",
                                                                  .sync_clip_list = sync_clip_list,
                                                                  .http = nullptr});
  }

  // What the stand-in answers a pairing with: this PC's id and the token, unless a test says else.
  StandInResponse pair_reply(const SeenRequest&) {
    if (reply_) return *reply_;
    return StandInResponse::json(200, paired_json(self_));
  }
  static std::string paired_json(const DeviceId& id) {
    return fmt::format(
        R"({{"device":{{"id":"{}","owner":"{}","name":"Rig","role":"recorder","lastSeen":null,"online":true,"syncClipList":false}},"token":"{}"}})",
        id.to_string(), DeviceId::generate().to_string(), kToken);
  }

  cloud::CommandResult run(api::Command command) { return wait(handle_command(handle_, std::move(command))); }
  cloud::CommandResult link(std::string url) {
    return run(api::Command(cmd::LinkCloud{std::move(url), "AB-12", "Rig"}));
  }
  std::pair<ErrorCode, std::string> refusal(cloud::CommandResult r) {
    if (r) {
      ADD_FAILURE() << "answered " << r->serialize();
      return {};
    }
    const auto e = r.error().to_api_error();
    return {e.code, e.message};
  }
  std::string answer(cloud::CommandResult r) {
    if (!r) {
      ADD_FAILURE() << "refused: " << r.error().to_api_error().message;
      return {};
    }
    return r->serialize();
  }
  std::vector<std::string> published() {
    std::vector<std::string> out;
    for (auto e = sub_.try_next(); e; e = sub_.try_next()) out.push_back(ovist_protocol::json::to_json(*e));
    return out;
  }
  std::string meta(const std::string& key) { return one("SELECT value FROM meta WHERE key = '" + key + "'"); }

  std::string linked_json(const std::string& url, unsigned pending = 0, bool sync = false) const {
    return fmt::format(
        R"({{"type":"linked","url":"{}","deviceId":"{}","connected":false,"pendingChanges":{},"lastSyncedAt":null,"syncClipList":{}}})",
        url, self_.to_string(), pending, sync);
  }

  events::EventStream events_;
  events::EventSubscription sub_ = events_.subscribe();
  std::shared_ptr<cloud::CloudHandle> handle_;
  std::optional<StandInResponse> reply_;
  CloudStandIn cloud_;
};

TEST(CloudLinkUrl, OnlyHttpsOrPlainHttpToALoopbackHostPasses) {
  struct Case {
    std::string given;
    std::string refusal;  // empty: passes
  };
  const std::vector<Case> cases{
      {"https://cloud.example", ""},
      {"  https://cloud.example/v/// ", ""},
      {"http://127.0.0.1:8080", ""},
      {"http://[::1]:9/", ""},
      {"http://LocalHost", ""},
      {"http://user@localhost:1", ""},
      {"ftp://x", "ftp://x is not an http(s) URL"},
      {" ftp://x ", " ftp://x  is not an http(s) URL"},
      {"HTTPS://cloud.example", "HTTPS://cloud.example is not an http(s) URL"},
      {"https:/cloud.example", "https:/cloud.example is not an http(s) URL"},
      {" // / ", " // /  is not an http(s) URL"},
      {"", " is not an http(s) URL"},
      {"https://", "https:// is not an http(s) URL"},
      {"http://cloud.example", "http://cloud.example must use https; plain http is only for a loopback host"},
      {"http://127.0.0.1.cloud.example/", "http://127.0.0.1.cloud.example/ must use https; plain http is only for a loopback host"},
      {"http://localhost@cloud.example", "http://localhost@cloud.example must use https; plain http is only for a loopback host"},
      {"http://10.0.0.7:8080", "http://10.0.0.7:8080 must use https; plain http is only for a loopback host"},
  };
  for (const auto& c : cases) {
    const auto refused = cloud::check_url(c.given, cloud::normalise_url(c.given));
    if (c.refusal.empty()) {
      EXPECT_FALSE(refused) << c.given << ": " << refused->text;
      continue;
    }
    ASSERT_TRUE(refused) << c.given;
    EXPECT_EQ(*refused, api::CommandError::bad_request(c.refusal)) << c.given;
  }
  EXPECT_EQ(cloud::normalise_url("\u2003 https://a.example/// \t"), "https://a.example");
}

TEST_F(CloudLinkCommands, ABadUrlIsRefusedBeforeAnyRequest) {
  EXPECT_EQ(refusal(link("ftp://x")), std::pair(ErrorCode::bad_request, std::string("ftp://x is not an http(s) URL")));
  EXPECT_EQ(refusal(link(" ftp://x ")), std::pair(ErrorCode::bad_request, std::string(" ftp://x  is not an http(s) URL")));
  EXPECT_EQ(refusal(link("http://cloud.example")),
            std::pair(ErrorCode::bad_request,
                      std::string("http://cloud.example must use https; plain http is only for a loopback host")));
  EXPECT_TRUE(cloud_.requests().empty());
  EXPECT_TRUE(published().empty());
}

TEST_F(CloudLinkCommands, PairingStoresTheNormalisedLinkProtectsTheTokenAndPublishesTheLink) {
  for (const char* key : {"cloud_feed_cursor", "cloud_account_settings_dirty", "cloud_role_dirty"}) {
    std::optional<std::string> one = "1";
    ok(lib().set_meta(key, one));
  }
  ovist_runtime::testing::CapturedLog log("trace");
  const std::string url = cloud_.url();
  const std::string expected = linked_json(url);
  EXPECT_EQ(answer(link("  " + url + "///  ")), R"({"type":"cloudLink","link":)" + expected + "}");

  const auto seen = cloud_.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/v1/devices/pair");
  EXPECT_EQ(seen[0].body,
            fmt::format(R"({{"code":"AB-12","name":"Rig","role":"recorder","deviceId":"{}"}})", self_.to_string()));
  EXPECT_EQ(seen[0].header("content-type"), "application/json");
  EXPECT_EQ(seen[0].header("authorization"), std::nullopt);
  EXPECT_TRUE(seen[0].header("user-agent")->starts_with("ovist-recorder/")) << *seen[0].header("user-agent");

  EXPECT_EQ(meta("cloud_url"), url);
  EXPECT_EQ(meta("cloud_ingest_url"), url);
  const std::string stored = meta("cloud_token");
  EXPECT_EQ(stored.find(kToken), std::string::npos) << stored;
  EXPECT_TRUE(stored.starts_with("ss1:") || stored.starts_with("kf1:")) << stored;
  for (const char* key : {"cloud_feed_cursor", "cloud_account_settings_dirty", "cloud_role_dirty"})
    EXPECT_EQ(meta(key), "<null>") << key;
  ASSERT_TRUE(handle_->link());
  EXPECT_EQ(handle_->link()->token, kToken);
  EXPECT_EQ(handle_->link()->ingest_url, url);

  EXPECT_EQ(published(), std::vector<std::string>{R"({"type":"cloudLinkChanged","link":)" + expected + "}"});
  EXPECT_EQ(answer(run(api::Command(cmd::GetCloudLink{}))), R"({"type":"cloudLink","link":)" + expected + "}");
  EXPECT_EQ(log.matching({" INFO ovist_recorder::cloud: linked to Halvane Cloud", self_.to_string()}).size(), 1u);
  for (const auto& line : log.lines()) EXPECT_EQ(line.find(kToken), std::string::npos) << line;

  // Linked: a second pairing never reaches the cloud.
  EXPECT_EQ(refusal(link(url)), std::pair(ErrorCode::conflict, std::string("this PC is already linked; unlink it first")));
  EXPECT_EQ(cloud_.requests().size(), 1u);
}

TEST_F(CloudLinkCommands, RefusedPairingsAnswerTheCloudsTextAndStoreNothing) {
  struct Case {
    StandInResponse reply;
    ErrorCode code;
    std::string message;  // a prefix when `prefix`
    bool prefix = false;
  };
  const std::string other = paired_json(DeviceId::generate());
  auto found = StandInResponse::empty(302);
  found.headers.emplace_back("Location", "/elsewhere");
  const auto R = [](unsigned status, std::string body = {}) { return StandInResponse::json(status, std::move(body)); };
  const std::vector<Case> cases{
      {R(401, R"({"code":"badRequest","message":"the pairing code has expired"})"),
       ErrorCode::bad_request,
       "Halvane Cloud answered 401 Unauthorized: the pairing code has expired"},
      {StandInResponse::html(404, "<html>gone</html>"), ErrorCode::bad_request, "Halvane Cloud answered 404 Not Found: Not Found"},
      {R(503), ErrorCode::unavailable, "Halvane Cloud answered 503 Service Unavailable: Service Unavailable"},
      {found, ErrorCode::unavailable,
       "Halvane Cloud answered 302 Found: Found"},
      {R(200, "not json"), ErrorCode::unavailable, "Halvane Cloud is unreachable: cannot read the reply: ", true},
      {R(200, R"({"device":{"id":"x"}})"), ErrorCode::unavailable, "Halvane Cloud is unreachable: ", true},
      {R(200, other), ErrorCode::conflict, "the cloud assigned another device id"},
  };
  for (const auto& c : cases) {
    reply_ = c.reply;
    const auto [code, message] = refusal(link(cloud_.url()));
    EXPECT_EQ(code, c.code) << c.message;
    if (c.prefix) EXPECT_TRUE(message.starts_with(c.message)) << message;
    else EXPECT_EQ(message, c.message);
    EXPECT_EQ(meta("cloud_url"), "<null>") << c.message;
    EXPECT_EQ(meta("cloud_token"), "<null>") << c.message;
    EXPECT_FALSE(handle_->is_linked()) << c.message;
  }
  // The redirect was not followed.
  EXPECT_EQ(cloud_.requests().size(), cases.size());
  EXPECT_TRUE(published().empty());
}

TEST_F(CloudLinkCommands, NothingListeningIsUnreachable) {
  const auto [code, message] = refusal(link(fmt::format("http://127.0.0.1:{}", closed_port())));
  EXPECT_EQ(code, ErrorCode::unavailable);
  EXPECT_TRUE(message.starts_with("Halvane Cloud is unreachable: ")) << message;
  EXPECT_GT(message.size(), std::string_view("Halvane Cloud is unreachable: ").size());
  EXPECT_FALSE(handle_->is_linked());
}

Task<std::pair<cloud::CommandResult, cloud::CommandResult>> pair_twice(std::shared_ptr<cloud::CloudHandle> handle,
                                                                       std::string url) {
  const auto ex = co_await boost::asio::this_coro::executor;
  auto command = [&] { return api::Command(cmd::LinkCloud{url, "AB-12", "Rig"}); };
  auto first = ovist_runtime::spawn(ex, handle_command(handle, command()));
  auto second = ovist_runtime::spawn(ex, handle_command(handle, command()));
  auto a = co_await first.join();
  auto b = co_await second.join();
  const auto lost = cloud::CommandResult(std::unexpected(api::CommandError::internal("join failed")));
  co_return std::pair{a ? std::move(*a) : lost, b ? std::move(*b) : lost};
}

TEST_F(CloudLinkCommands, TwoPairingsAtOnceReachTheCloudOnce) {
  cloud_.fault("POST /v1/devices/pair", StandInFault{.delay = std::chrono::milliseconds(300)});
  auto [a, b] = wait(pair_twice(handle_, cloud_.url()));
  EXPECT_NE(a.has_value(), b.has_value());
  EXPECT_EQ(refusal(a ? std::move(b) : std::move(a)),
            std::pair(ErrorCode::conflict, std::string("this PC is already linked; unlink it first")));
  EXPECT_EQ(cloud_.requests().size(), 1u);
  EXPECT_EQ(published().size(), 1u);
}

TEST_F(CloudLinkCommands, AKeyThatCannotBeStoredLeavesNoKeyAndThePCUnlinked) {
  RawDb raw(db_path());
  ASSERT_EQ(raw.exec("CREATE TRIGGER no_token BEFORE INSERT ON meta WHEN NEW.key = 'cloud_token' "
                     "BEGIN SELECT RAISE(ABORT, 'token refused'); END"),
            "");
  EXPECT_EQ(refusal(link(cloud_.url())),
            std::pair(ErrorCode::internal, std::string("internal error: database error: token refused")));
  EXPECT_EQ(meta("cloud_url"), "<null>");
  EXPECT_EQ(meta("cloud_ingest_url"), "<null>");
  EXPECT_FALSE(handle_->is_linked());
  EXPECT_TRUE(published().empty());
}

TEST_F(CloudLinkCommands, WithTheClipListSyncedPairingPutsTheCatalogIntoTheChangeLog) {
  make_handle(true);
  add_session();
  add_session(UnixMillis{2000});
  EXPECT_EQ(answer(link(cloud_.url())), R"({"type":"cloudLink","link":)" + linked_json(cloud_.url(), 2, true) + "}");
  EXPECT_EQ(meta("cloud_snapshot"), "1");
  EXPECT_EQ(one("SELECT COUNT(*) FROM changes"), "2");
  EXPECT_TRUE(lib().changes().enabled());
}

TEST_F(CloudLinkCommands, UnlinkingRemovesEveryLinkKeyAndTheChangeLogLinkedOrNot) {
  make_handle(true);
  add_session();
  ASSERT_TRUE(link(cloud_.url()));
  for (const char* key : {"cloud_feed_cursor", "cloud_account_settings_dirty", "cloud_role_dirty", "cloud_game_icons_settled"}) {
    std::optional<std::string> one = "1";
    ok(lib().set_meta(key, one));
  }
  handle_->set_connected(true);
  handle_->set_last_synced_at(ovist_protocol::UnixMillis{1'700'000'000'000});
  (void)published();

  // A removal that fails removes nothing.
  RawDb raw(db_path());
  ASSERT_EQ(raw.exec("CREATE TRIGGER keep_icons BEFORE DELETE ON meta WHEN OLD.key = 'cloud_game_icons_settled' "
                     "BEGIN SELECT RAISE(ABORT, 'locked'); END"),
            "");
  EXPECT_EQ(refusal(run(api::Command(cmd::UnlinkCloud{}))),
            std::pair(ErrorCode::internal, std::string("internal error: database error: locked")));
  EXPECT_EQ(meta("cloud_url"), cloud_.url());
  EXPECT_EQ(one("SELECT COUNT(*) FROM changes"), "1");
  EXPECT_TRUE(handle_->is_linked());
  ASSERT_EQ(raw.exec("DROP TRIGGER keep_icons"), "");

  const std::string unlinked = R"({"type":"cloudLink","link":{"type":"unlinked"}})";
  EXPECT_EQ(answer(run(api::Command(cmd::UnlinkCloud{}))), unlinked);
  EXPECT_EQ(one("SELECT COUNT(*) FROM meta WHERE key LIKE 'cloud%'"), "0");
  EXPECT_EQ(one("SELECT COUNT(*) FROM changes"), "0");
  EXPECT_FALSE(lib().changes().enabled());
  EXPECT_FALSE(handle_->is_linked());
  EXPECT_FALSE(handle_->connected());
  EXPECT_EQ(published(), std::vector<std::string>{R"({"type":"cloudLinkChanged","link":{"type":"unlinked"}})"});
  EXPECT_EQ(answer(run(api::Command(cmd::GetCloudLink{}))), unlinked);
  EXPECT_EQ(answer(run(api::Command(cmd::UnlinkCloud{}))), unlinked);

  // Unlinked, the PC pairs again, and the new link has not synced yet.
  EXPECT_TRUE(link(cloud_.url()));
  EXPECT_NE(answer(run(api::Command(cmd::GetCloudLink{}))).find(R"("lastSyncedAt":null)"), std::string::npos);
}

// Whether `wake` holds a permit now.
Task<bool> woken(ovist_runtime::sync::Notify& wake) {
  auto first = co_await ovist_runtime::select(wake.notified(), ovist_runtime::time::sleep(std::chrono::seconds(2)));
  co_return first.index() == 0;
}

TEST_F(CloudLinkCommands, SyncCatalogWakesTheSyncAndUploadDiagnosticsNeedsALink) {
  EXPECT_EQ(answer(run(api::Command(cmd::SyncCatalog{}))), R"({"type":"empty"})");
  EXPECT_TRUE(wait(woken(handle_->sync_wake())));
  EXPECT_EQ(refusal(run(api::Command(cmd::UploadDiagnostics{}))),
            std::pair(ErrorCode::unavailable, std::string("this PC is not linked")));
  EXPECT_FALSE(wait(woken(handle_->diagnostics_wake())));

  ASSERT_TRUE(link(cloud_.url()));
  EXPECT_EQ(answer(run(api::Command(cmd::UploadDiagnostics{}))), R"({"type":"empty"})");
  EXPECT_TRUE(wait(woken(handle_->diagnostics_wake())));

  const auto other = refusal(run(api::Command(cmd::ListJobs{})));
  EXPECT_EQ(other, std::pair(ErrorCode::internal, std::string("internal error: ListJobs is not a cloud command")));
}

}  // namespace
}  // namespace ovist_recorder::testing
