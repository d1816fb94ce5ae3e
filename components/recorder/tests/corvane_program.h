// The Corvane account link through the running program: `ovist-recorder run --simulated` with a
// library in a temporary folder, a stand-in Halvane Cloud that pairs the PC and serves the
// Corvane settings, the stand-in Corvane service, and the Steam helper beside the program over
// the stand-in Steam library. Commands go over /v1/ws; replies and events come back as JSON text.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "cloud_stand_in/cloud_stand_in.h"
#include "process_support.h"
#include "protocol/api/server_message.h"
#include "protocol/cloud/device.h"
#include "protocol/json.h"
#include "recorder_process.h"
#include "stand_in/stand_in.h"
#include "temp_dir.h"

namespace ovist_recorder::testing {

class CorvaneProgram : public ::testing::Test {
 protected:
  using Corvane = ovist_corvane::testing::StandInCorvane;
  static constexpr const char* kDeviceToken = "tok-secret-1";
  static constexpr const char* kClientSecret = "client-secret-1";

  CorvaneProgram() {
    steam({});
    // The pairing and the Corvane settings are the test's own: the device token is a known text
    // that the tests look for in every output.
    cloud_.on("POST", "/v1/devices/pair", [this](const SeenRequest& seen) { return pair(seen, device_token_); },
              CloudStandIn::Auth::none);
    cloud_.on("GET", "/v1/games/integrations/corvane", [this](const SeenRequest& seen) { return integration(seen); },
              CloudStandIn::Auth::none);
  }

  // The device token that the next pairing hands out.
  void device_token(std::string token) { device_token_ = std::move(token); }
  // The cloud's Corvane settings: switched on and pointing at the stand-in, or off.
  void corvane_enabled(bool on) { enabled_ = on; }
  // The stand-in Steam library's settings for the next helper runs (lines of key=value).
  void steam(const std::vector<std::string>& settings) {
    std::ofstream out(tmp_.path() / "steam.conf");
    for (const auto& s : settings) out << s << '\n';
  }
  // The requests for the settings, each with its Authorization header.
  std::vector<std::string> settings_asked() const {
    std::vector<std::string> out;
    for (const auto& s : cloud_.requests("GET /v1/games/integrations/corvane"))
      out.push_back(s.method + " " + s.header("authorization").value_or(""));
    return out;
  }

  // Starts the program, the pretended game `corv` running when `with_game`. `env` adds to the
  // environment (a session bus).
  void launch(bool with_game, std::vector<std::string> env = {}) {
    ws_.reset();
    const auto packs = tmp_.path() / "packs";
    std::filesystem::create_directories(packs / "corv");
    std::ofstream(packs / "games.toml") << "schema = 1\n";
    std::ofstream(packs / "corv" / "pack.toml") << kPack;
    std::vector<std::string> args{"--data-dir",      data().string(), "run",      "--simulated", "--port", "0",
                                  "--library-dir", (tmp_.path() / "lib").string(), "--packs-dir", packs.string()};
    if (with_game) args.insert(args.end(), {"--sim-game", "corv"});
    const auto build = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path();
    env.insert(env.end(), {"HOME=" + tmp_.path().string(), "NO_COLOR=1", "PATH=/usr/bin:/bin",
                           "LD_LIBRARY_PATH=" + (build / "lib" / "steam-stand-in").string(),
                           "OVIST_STEAM_STAND_IN=" + (tmp_.path() / "steam.conf").string()});
    process_ = std::make_unique<RecorderProcess>(args, env);
    ASSERT_TRUE(process_->wait_for_output("(see `ovist-recorder token`)\n")) << process_->out();
    if (with_game) {
      ASSERT_TRUE(process_->wait_for_output("game started game=corv")) << process_->out();
    }
    const int port = listening_port(process_->out());
    ASSERT_GT(port, 0);
    ws_ = std::make_unique<WsClient>(port, slurp(data() / "token"));
  }
  void stop() {
    ws_.reset();
    outputs_ += process_->out();
    process_->signal(SIGTERM);
    ASSERT_EQ(process_->wait_exit(), std::optional<int>(0)) << process_->err();
    outputs_ += process_->err();
  }
  std::filesystem::path data() const { return tmp_.path() / "data"; }

  void send(int id, const std::string& command) { ws_->send(id, command); }
  // Reads one message: an event is kept, a reply filed under its id. False when none came.
  bool read_one() {
    const std::string text = ws_->read();
    auto message = ovist_protocol::api::ServerMessage::deserialize(text);
    if (!message) {
      ADD_FAILURE() << "unreadable: " << text;
      return false;
    }
    if (const auto* event = message->get<ovist_protocol::api::ServerMessage::Event>()) {
      events_.push_back(ovist_protocol::json::to_json(event->event));
    } else if (const auto* response = message->get<ovist_protocol::api::ServerMessage::Response>()) {
      replies_[static_cast<int>(response->id)] = ovist_protocol::json::to_json(response->result);
    }
    return true;
  }
  // The result of command `id` as JSON, reading on until it came.
  std::string reply(int id) {
    for (int i = 0; i < 500 && !replies_.contains(id); ++i) {
      if (!read_one()) break;
    }
    auto found = replies_.find(id);
    return found == replies_.end() ? "no response" : found->second;
  }
  std::string request(int id, const std::string& command) {
    send(id, command);
    return reply(id);
  }
  // Whether the Corvane link events, read on as needed, end with `tail`; those read so far are
  // forgotten either way. An event may come after the reply it goes with.
  ::testing::AssertionResult link_events_end_with(const std::vector<std::string>& tail) {
    std::vector<std::string> seen;
    for (int i = 0; i < 200; ++i) {
      for (auto& e : events_)
        if (e.starts_with(R"({"type":"corvaneLinkChanged")")) seen.push_back(std::move(e));
      events_.clear();
      if (seen.size() >= tail.size() && std::equal(tail.begin(), tail.end(), seen.end() - static_cast<long>(tail.size())))
        return ::testing::AssertionSuccess();
      if (!read_one()) break;
    }
    return ::testing::AssertionFailure() << ::testing::PrintToString(seen);
  }

  void link_cloud() {
    ASSERT_TRUE(request(900, R"({"type":"linkCloud","url":")" + cloud_.url() + R"(","code":"AB-12","name":"Rig"})")
                    .starts_with(R"({"type":"ok")"));
  }

  static std::string ok_link(const std::string& link) {
    return R"({"type":"ok","body":{"type":"corvaneLink","link":)" + link + "}}";
  }
  static std::string changed(const std::string& link) { return R"({"type":"corvaneLinkChanged","link":)" + link + "}"; }

  // Everything the program wrote, of the runs that ended and the one running.
  std::string output() { return outputs_ + (process_ ? process_->out() + process_->err() : std::string()); }

  static constexpr const char* kPack = R"(schema = 1
[game]
id = "corv"
name = "Corv"
[detection]
processes = ["corv.exe"]
[[sources.log]]
id = "quiet"
path = "never-written.log"
poll_interval_ms = 1000
[[sources.log.rules]]
id = "never"
pattern = '^never$'
emit = [{ type = "death" }]
[enrichment.corvane_rounds]
maps = [{ contains = "Tollrun", name = "Tollrun" }]
modes = [{ contains = "Duo", name = "Duos" }]
)";

  TempDir tmp_;
  Corvane corvane_;
  std::atomic<bool> enabled_{true};
  StandInResponse integration(const SeenRequest& seen) const {
    if (seen.header("authorization") != std::string("Bearer ") + kDeviceToken)
      return StandInResponse::json(401, R"({"code":"unauthorized","message":"no device token"})");
    if (!enabled_) return StandInResponse::json(200, R"({"state":"disabled"})");
    return StandInResponse::json(200, fmt::format(R"({{"state":"enabled","client":{{"tokenUrl":"{}","apiUrl":"{}",)"
                                                  R"("clientId":"client-1","clientSecret":"{}","audience":"aud",)"
                                                  R"("tenancy":"ten","steam":{{"appId":480,"ticket":{{"type":"session"}}}}}}}})",
                                                  corvane_.token_url(), corvane_.api_url(), kClientSecret));
  }
  // Pairing: the device id it is sent comes back with the device token.
  static StandInResponse pair(const SeenRequest& seen, const std::string& token) {
    static const std::regex device_id(R"re("deviceId":"([^"]+)")re");
    std::smatch m;
    if (!std::regex_search(seen.body, m, device_id)) return StandInResponse::api_error(400, "badRequest", "no device");
    auto id = ovist_protocol::DeviceId::parse(m[1].str());
    if (!id) return StandInResponse::api_error(400, "badRequest", "no device");
    ovist_protocol::cloud::Device device;
    device.id = *id;
    device.owner = ovist_protocol::cloud::AccountId::generate();
    device.name = "Rig";
    return StandInResponse::json(200, ovist_protocol::json::to_json(ovist_protocol::cloud::PairedDevice{device, token}));
  }
  std::string device_token_ = kDeviceToken;
  CloudStandIn cloud_;
  std::unique_ptr<RecorderProcess> process_;
  std::unique_ptr<WsClient> ws_;
  std::vector<std::string> events_;
  std::map<int, std::string> replies_;
  std::string outputs_;
};

}  // namespace ovist_recorder::testing
