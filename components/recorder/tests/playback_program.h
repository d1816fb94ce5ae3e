// The running program as a playback test sees it: linked to a stand-in cloud, a recorded window
// of sealed segments, and commands sent over the cloud's gateway with their answers read back.
#pragma once

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cloud_stand_in/cloud_stand_in.h"
#include "recording_program.h"

namespace ovist_recorder::testing {

class PlaybackProgram : public RecordingProgram {
 protected:
  // A recorded stretch of a session: its sealed segments, from the first's start to the last's end.
  struct Window {
    ovist_protocol::SessionId session;
    std::int64_t from = 0;
    std::int64_t to = 0;
    std::vector<pl::SegmentInfo> segments;
  };

  static bool connected_event(const st::DaemonEvent& e) {
    const auto* changed = e.get<Ev::CloudLinkChanged>();
    const auto* linked = changed ? changed->link.get<st::CloudLink::Linked>() : nullptr;
    return linked && linked->connected;
  }
  // The gateway's text answering command `id`.
  static std::optional<std::string> answer(const GatewaySession& session, int id) {
    const std::string tag = fmt::format(R"("type":"response","id":{},)", id);
    std::optional<std::string> found;
    session.wait_texts(
        [&](const std::vector<std::string>& texts) {
          for (const auto& t : texts)
            if (t.find(tag) != std::string::npos) found = t;
          return found.has_value();
        },
        std::chrono::seconds(30));
    return found;
  }
  static std::string serve_command(const ovist_protocol::PlaybackId& id, const ovist_protocol::SessionId& session,
                                   std::int64_t from, std::int64_t to, const std::string& extra = "") {
    return fmt::format(R"({{"type":"servePlayback","playbackId":"{}","source":{{"type":"session","sessionId":"{}","from":{},"to":{}}}{}}})",
                       id.to_string(), session.to_string(), from, to, extra);
  }

  // Links the launched program to `cloud` over the local API (command `id`); its gateway session.
  std::shared_ptr<GatewaySession> link_to(CloudStandIn& cloud, int id) {
    expect_ok(id, R"({"type":"linkCloud","url":")" + cloud.url() + R"(","code":")" + cloud.pairing_code() +
                      R"(","name":"Rig"})");
    if (!until(connected_event)) return nullptr;
    return cloud.wait_session(0, std::chrono::seconds(10));
  }
  // Starts a session (command `id`) and waits for `count` sealed segments.
  std::optional<Window> record(int id, std::size_t count) {
    expect_ok(id, R"({"type":"startSession"})");
    Window w;
    if (!until([&](const auto& e) {
          if (const auto* s = segment_of(e)) w.segments.push_back(*s);
          return w.segments.size() >= count;
        }))
      return std::nullopt;
    w.session = w.segments[0].session_id;
    w.from = w.segments[0].start.value;
    w.to = w.segments.back().start.value + w.segments.back().duration.value;
    return w;
  }
  // Saves the last `seconds` of the running session as a clip (command `id`) and waits until it is
  // ready; its id.
  std::optional<ovist_protocol::ClipId> saved_clip(int id, std::uint32_t seconds) {
    const std::size_t before = events_.size();
    const auto result = request(id, fmt::format(R"({{"type":"saveReplay","seconds":{}}})", seconds));
    const auto* ok = result.get<api::ResponseResult::Ok>();
    const auto* body = ok ? ok->body.get<api::bodies::Clip>() : nullptr;
    if (!body) return std::nullopt;
    const auto clip = body->clip.id;
    const auto ready = until(
        [&](const st::DaemonEvent& e) {
          const auto* u = e.get<Ev::ClipUpdated>();
          return u && u->clip.id == clip && u->clip.state.template is<pl::ClipReady>();
        },
        before);
    if (!ready) return std::nullopt;
    return clip;
  }
  // Sends `command` over the gateway as request `id`; the body of its answer, or nothing (and a
  // failure) when it was refused or never came.
  static std::optional<api::ResponseBody> over_gateway(GatewaySession& gateway, int id, const std::string& command) {
    gateway.send_text(fmt::format(R"({{"id":{},"command":{}}})", id, command));
    const auto text = answer(gateway, id);
    if (!text) {
      ADD_FAILURE() << "no answer to " << command;
      return std::nullopt;
    }
    auto message = api::ServerMessage::deserialize(*text);
    const auto* response = message ? message->get<api::ServerMessage::Response>() : nullptr;
    const auto* ok = response ? response->result.get<api::ResponseResult::Ok>() : nullptr;
    if (!ok) {
      ADD_FAILURE() << command << " was answered " << *text;
      return std::nullopt;
    }
    return ok->body;
  }
};

}  // namespace ovist_recorder::testing
