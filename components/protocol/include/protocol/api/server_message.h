// What the recorder sends a client: the response to one request, or a pushed event.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/api/api_error.h"
#include "protocol/api/response_body.h"
#include "protocol/json.h"
#include "protocol/status/daemon_event.h"

namespace ovist_protocol::api {

struct ResponseResultKinds {
  struct Ok {
    ResponseBody body;
    static constexpr std::string_view kTag = "ok";
    static constexpr auto fields() { return json::fields(json::field("body", &Ok::body)); }
    bool operator==(const Ok&) const = default;
  };
  struct Err {
    ApiError error;
    static constexpr std::string_view kTag = "err";
    static constexpr auto fields() { return json::fields(json::field("error", &Err::error)); }
    bool operator==(const Err&) const = default;
  };
};

// The reply body on success, the error on failure.
struct ResponseResult : ResponseResultKinds, json::Tagged<ResponseResultKinds::Ok, ResponseResultKinds::Err> {
  static constexpr std::string_view kJsonName = "ResponseResult";
  using Tagged::Tagged;
};

struct ServerMessageKinds {
  struct Response {
    std::uint32_t id = 0;
    ResponseResult result;
    static constexpr std::string_view kTag = "response";
    static constexpr auto fields() {
      return json::fields(json::field("id", &Response::id), json::field("result", &Response::result));
    }
    bool operator==(const Response&) const = default;
  };
  struct Event {
    status::DaemonEvent event;
    static constexpr std::string_view kTag = "event";
    static constexpr auto fields() { return json::fields(json::field("event", &Event::event)); }
    bool operator==(const Event&) const = default;
  };
};

struct ServerMessage : ServerMessageKinds,
                       json::Tagged<ServerMessageKinds::Response, ServerMessageKinds::Event> {
  static constexpr std::string_view kJsonName = "ServerMessage";
  using Tagged::Tagged;

  static ServerMessage ok(std::uint32_t id, ResponseBody body);
  static ServerMessage err(std::uint32_t id, ApiError error);
  static ServerMessage pushed(status::DaemonEvent event);

  // The compact frame text, tag first.
  std::string serialize() const;
  // Reads one whole frame text (client side).
  static json::Result<ServerMessage> deserialize(std::string_view text);
};

}  // namespace ovist_protocol::api

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
extern template struct TaggedCodec<api::ResponseResult>;
extern template struct TaggedCodec<api::ServerMessage>;
}  // namespace ovist_protocol::json
