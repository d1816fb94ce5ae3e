// The running program as a test fixture: `ovist-recorder run --simulated --sim-speed 10` (or the
// speed asked for) with a library in a temporary folder, a WebSocket client on /v1/ws, the events
// read on the way kept in order, and request helpers that give a command's result or its refusal.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "library_support.h"
#include "protocol/json.h"
#include "process_support.h"
#include "protocol/api/server_message.h"
#include "protocol/status/daemon_event.h"
#include "recorder_process.h"
#include "temp_dir.h"

namespace ovist_recorder::testing {

namespace fs = std::filesystem;
namespace api = ovist_protocol::api;
namespace st = ovist_protocol::status;
namespace pl = ovist_protocol::library;

class RecordingProgram : public ::testing::Test {
 protected:
  using Ev = ovist_protocol::status::DaemonEventKinds;
  // `env` is added to the program's small environment; `wrapper`: a program that runs the
  // recorder with the arguments it is given (prlimit).
  void launch(std::vector<std::string> extra = {}, std::vector<std::string> env = {},
              std::vector<std::string> wrapper = {}) {
    std::vector<std::string> args{"--data-dir", data().string(), "run", "--simulated", "--port", "0",
                                  "--library-dir", library().string()};
    // Ten times real time unless the test asks for another speed.
    if (std::find(extra.begin(), extra.end(), "--sim-speed") == extra.end()) args.insert(args.end(), {"--sim-speed", "10"});
    args.insert(args.end(), extra.begin(), extra.end());
    env.insert(env.begin(), {"HOME=" + tmp_.path().string(), "NO_COLOR=1", "PATH=/usr/bin:/bin"});
    process_ = std::make_unique<RecorderProcess>(args, env, wrapper);
    ASSERT_TRUE(process_->wait_for_output("(see `ovist-recorder token`)\n")) << process_->out();
    const int port = listening_port(process_->out());
    ASSERT_GT(port, 0);
    port_ = port;
    token_ = slurp(data() / "token");
    ws_ = std::make_unique<WsClient>(port, token_);
  }

  // The recorder with GStreamer (no --simulated) recording the desktop of `env` with the CPU
  // encoder; `env` is added to the same small environment as for `launch`, `extra` to its
  // arguments.
  void launch_capturing(std::vector<std::string> env, std::vector<std::string> extra = {}) {
    env.insert(env.begin(), {"HOME=" + tmp_.path().string(), "NO_COLOR=1", "PATH=/usr/bin:/bin",
                             "OVIST_NO_HARDWARE_ENCODERS=1"});
    std::vector<std::string> args{"--data-dir", data().string(), "run", "--port", "0", "--library-dir", library().string()};
    args.insert(args.end(), extra.begin(), extra.end());
    process_ = std::make_unique<RecorderProcess>(args, env);
    // Loading GStreamer and probing the encoders comes before the listener.
    ASSERT_TRUE(process_->wait_for_output("(see `ovist-recorder token`)\n")) << process_->out() << process_->err();
    port_ = listening_port(process_->out());
    ASSERT_GT(port_, 0);
    token_ = slurp(data() / "token");
    ws_ = std::make_unique<WsClient>(port_, token_);
    const auto reply = body(next_id_++, R"({"type":"getPcSettings"})");
    const auto* pc = reply.get<api::bodies::PcSettings>();
    ASSERT_NE(pc, nullptr);
    auto settings = pc->settings;
    settings.capture.encoder = ovist_protocol::settings::EncoderPreference::cpu;
    expect_ok(next_id_++, R"({"type":"updatePcSettings","settings":)" + ovist_protocol::json::to_json(settings) + "}");
  }
  // The next id for a request of the test's own.
  int next_id() { return next_id_++; }

  fs::path data() const { return tmp_.path() / data_name_; }
  fs::path library() const { return tmp_.path() / "lib"; }

  // Reads the next message; events are kept in `events_`. None once the socket failed.
  std::optional<api::ServerMessage> next() {
    const auto text = ws_->read();
    auto message = api::ServerMessage::deserialize(text);
    if (!message) {
      ADD_FAILURE() << "unreadable message: " << text;
      return std::nullopt;
    }
    if (const auto* event = message->get<api::ServerMessage::Event>()) events_.push_back(event->event);
    return std::move(*message);
  }

  // The result of command `id`, or its error; events on the way are kept.
  api::ResponseResult request(int id, const std::string& command) {
    ws_->send(id, command);
    for (int i = 0; i < 2000; ++i) {
      auto message = next();
      if (!message) break;
      if (const auto* response = message->get<api::ServerMessage::Response>(); response && response->id == static_cast<std::uint32_t>(id))
        return response->result;
    }
    ADD_FAILURE() << "no response to " << command;
    return api::ResponseResult{api::ResponseResult::Err{}};
  }
  void expect_ok(int id, const std::string& command) {
    const auto result = request(id, command);
    const auto* err = result.get<api::ResponseResult::Err>();
    EXPECT_EQ(err, nullptr) << command << ": " << (err ? err->error.message : "");
  }
  // The body of a command that must succeed.
  api::ResponseBody body(int id, const std::string& command) {
    auto result = request(id, command);
    if (const auto* ok = result.get<api::ResponseResult::Ok>()) return ok->body;
    ADD_FAILURE() << command << ": " << result.get<api::ResponseResult::Err>()->error.message;
    return api::ResponseBody(api::bodies::Empty{});
  }
  // The program's clean stop: SIGTERM, and an exit status of 0.
  void stop() {
    ws_.reset();
    process_->signal(SIGTERM);
    ASSERT_EQ(process_->wait_exit(), std::optional<int>(0)) << process_->err();
  }
  // The code and message of a refused command.
  std::pair<api::ErrorCode, std::string> refusal(int id, const std::string& command) {
    const auto result = request(id, command);
    const auto* err = result.get<api::ResponseResult::Err>();
    if (!err) {
      ADD_FAILURE() << command << " was not refused";
      return {};
    }
    return {err->error.code, err->error.message};
  }

  // Reads until an event (kept or new, from `from` on) passes `pred`; its index in `events_`.
  std::optional<std::size_t> until(const std::function<bool(const st::DaemonEvent&)>& pred, std::size_t from = 0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (std::size_t i = from;; ++i) {
      while (i >= events_.size()) {
        if (std::chrono::steady_clock::now() > deadline || !next()) return std::nullopt;
      }
      if (pred(events_[i])) return i;
    }
  }

  static const st::RecorderStatus* status_of(const st::DaemonEvent& e) {
    const auto* s = e.get<Ev::Status>();
    return s ? &s->status : nullptr;
  }
  static const pl::Session* session_of(const st::DaemonEvent& e) {
    const auto* s = e.get<Ev::SessionUpdated>();
    return s ? &s->session : nullptr;
  }
  static const pl::SegmentInfo* segment_of(const st::DaemonEvent& e) {
    const auto* s = e.get<Ev::SegmentSealed>();
    return s ? &s->segment : nullptr;
  }

  TempDir tmp_;
  // The data folder's name in `tmp_`; a test of two recorders gives each its own.
  std::string data_name_ = "data";
  std::unique_ptr<RecorderProcess> process_;
  std::unique_ptr<WsClient> ws_;
  int port_ = -1;
  std::string token_;
  std::vector<st::DaemonEvent> events_;
  int next_id_ = 1000;
};

}  // namespace ovist_recorder::testing
