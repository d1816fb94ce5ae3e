// The cloud link commands through the running program: `ovist-recorder run --simulated` with a
// library in a temporary folder, a stand-in cloud on 127.0.0.1 and a WebSocket client reading
// replies and events in order.
#include <gtest/gtest.h>

#include <signal.h>

#include <regex>

#include "cloud_stand_in/cloud_stand_in.h"
#include "process_support.h"
#include "protocol/api/server_message.h"
#include "protocol/json.h"
#include "recorder_process.h"
#include "temp_dir.h"

namespace ovist_recorder::testing {
namespace {

namespace fs = std::filesystem;
namespace api = ovist_protocol::api;

class CloudLinkProgram : public ::testing::Test {
 protected:
  void launch() {
    ws_.reset();
    process_ = std::make_unique<RecorderProcess>(
        std::vector<std::string>{"--data-dir", data().string(), "run", "--simulated", "--port", "0", "--library-dir",
                                 (tmp_.path() / "lib").string()},
        std::vector<std::string>{"HOME=" + tmp_.path().string(), "NO_COLOR=1", "PATH=/usr/bin:/bin"});
    ASSERT_TRUE(process_->wait_for_output("(see `ovist-recorder token`)\n")) << process_->out();
    const int port = listening_port(process_->out());
    ASSERT_GT(port, 0);
    ws_ = std::make_unique<WsClient>(port, slurp(data() / "token"));
  }
  void stop() {
    ws_.reset();
    process_->signal(SIGTERM);
    ASSERT_EQ(process_->wait_exit(), std::optional<int>(0)) << process_->err();
  }
  fs::path data() const { return tmp_.path() / "data"; }

  // The result of command `id` as JSON; the events read on the way are kept in order.
  std::string request(int id, const std::string& command) {
    ws_->send(id, command);
    for (int i = 0; i < 200; ++i) {
      const std::string text = ws_->read();
      auto message = api::ServerMessage::deserialize(text);
      if (!message) return "unreadable: " + text;
      if (const auto* event = message->get<api::ServerMessage::Event>()) {
        events_.push_back(ovist_protocol::json::to_json(event->event));
        continue;
      }
      const auto* response = message->get<api::ServerMessage::Response>();
      if (response && response->id == static_cast<std::uint32_t>(id)) return ovist_protocol::json::to_json(response->result);
    }
    return "no response";
  }
  static std::string link_command(const std::string& url) {
    return R"({"type":"linkCloud","url":")" + url + R"(","code":"AB-12","name":"Rig"})";
  }
  static std::string refused(std::string_view code, std::string_view message) {
    return fmt::format(R"({{"type":"err","error":{{"code":"{}","message":"{}"}}}})", code, message);
  }
  std::string meta(const std::string& key) {
    return query_text(data() / "library.sqlite3", "SELECT value FROM meta WHERE key = '" + key + "'");
  }

  TempDir tmp_;
  std::unique_ptr<RecorderProcess> process_;
  std::unique_ptr<WsClient> ws_;
  std::vector<std::string> events_;
};

TEST_F(CloudLinkProgram, LinkRefusalsUnlinkAndTheWakeUpsOverTheWebSocket) {
  // The stand-in pairs the device id it is sent, or another when the code says so. Its token is
  // not one the stand-in's gateway knows, so the PC stays disconnected.
  const std::string other_id = ovist_protocol::DeviceId::generate().to_string();
  CloudStandIn cloud;
  cloud.on(
      "POST", "/v1/devices/pair",
      [&](const SeenRequest& seen) {
        std::smatch m;
        static const std::regex device(R"re("deviceId":"([^"]+)")re");
        if (!std::regex_search(seen.body, m, device)) return StandInResponse::json(400, "no device");
        if (seen.body.find(R"("code":"EXPIRED")") != std::string::npos)
          return StandInResponse::api_error(401, "badRequest", "the pairing code has expired");
        const std::string id = seen.body.find(R"("code":"OTHER")") != std::string::npos ? other_id : m[1].str();
        return StandInResponse::json(200, R"({"device":{"id":")" + id + R"(","owner":")" + other_id +
                                              R"(","name":"Rig","role":"recorder","lastSeen":null,"online":false,"syncClipList":false},"token":"tok-secret-1"})");
      },
      CloudStandIn::Auth::none);
  launch();

  EXPECT_EQ(request(1, link_command("ftp://x")), refused("badRequest", "ftp://x is not an http(s) URL"));
  EXPECT_EQ(request(2, link_command(" ftp://x ")), refused("badRequest", " ftp://x  is not an http(s) URL"));
  const std::string down = request(3, link_command(fmt::format("http://127.0.0.1:{}", closed_port())));
  EXPECT_TRUE(down.starts_with(R"({"type":"err","error":{"code":"unavailable","message":"Halvane Cloud is unreachable: )"))
      << down;
  std::string expired = link_command(cloud.url());
  expired.replace(expired.find("AB-12"), 5, "EXPIRED");
  EXPECT_EQ(request(4, expired),
            refused("badRequest", "Halvane Cloud answered 401 Unauthorized: the pairing code has expired"));
  std::string other = link_command(cloud.url());
  other.replace(other.find("AB-12"), 5, "OTHER");
  EXPECT_EQ(request(5, other), refused("conflict", "the cloud assigned another device id"));
  EXPECT_EQ(meta("cloud_url"), "");
  EXPECT_EQ(meta("cloud_token"), "");

  const std::string linked = request(6, link_command("  " + cloud.url() + "/// "));
  ASSERT_TRUE(linked.starts_with(R"({"type":"ok","body":{"type":"cloudLink","link":{"type":"linked","url":")" +
                                 cloud.url() + R"(","deviceId":")"))
      << linked;
  EXPECT_EQ(meta("cloud_url"), cloud.url());
  EXPECT_EQ(meta("cloud_token").find("tok-secret-1"), std::string::npos);
  EXPECT_EQ(request(7, link_command(cloud.url())), refused("conflict", "this PC is already linked; unlink it first"));
  EXPECT_EQ(cloud.requests("POST /v1/devices/pair").size(), 3u);
  const std::string link_json = linked.substr(std::string_view(R"({"type":"ok","body":{"type":"cloudLink","link":)").size());
  const std::string changed = R"({"type":"cloudLinkChanged","link":)" + link_json.substr(0, link_json.size() - 2);
  EXPECT_EQ(std::count(events_.begin(), events_.end(), changed + "}"), 1) << changed;

  // The link outlives a restart.
  stop();
  launch();
  EXPECT_EQ(request(8, R"({"type":"getCloudLink"})"), linked);

  events_.clear();
  EXPECT_EQ(request(9, R"({"type":"unlinkCloud"})"),
            R"({"type":"ok","body":{"type":"cloudLink","link":{"type":"unlinked"}}})");
  EXPECT_NE(std::find(events_.begin(), events_.end(), R"({"type":"cloudLinkChanged","link":{"type":"unlinked"}})"),
            events_.end());
  EXPECT_EQ(meta("cloud_url"), "");
  EXPECT_EQ(request(10, R"({"type":"syncCatalog"})"), R"({"type":"ok","body":{"type":"empty"}})");
  EXPECT_EQ(request(11, R"({"type":"uploadDiagnostics"})"), refused("unavailable", "this PC is not linked"));
  stop();
}

}  // namespace
}  // namespace ovist_recorder::testing
