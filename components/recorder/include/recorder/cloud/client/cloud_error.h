// The error of a cloud exchange, and how a reply of the cloud API becomes one: a status outside
// 200 to 299 is `Answered` with the refusal's message, a failed exchange or an unreadable reply
// `Unreachable` with the client's text. The texts are kept in cloud_error.cc.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "protocol/json.h"
#include "protocol/status/plan_limit.h"
#include "recorder/cloud/client/http_client.h"

namespace ovist_recorder::cloud::client {

class CloudError {
 public:
  struct Unreachable {
    std::string text;
    bool operator==(const Unreachable&) const = default;
  };
  struct Answered {
    std::string message;
    std::optional<ovist_protocol::status::PlanLimit> limit;
    std::uint16_t status = 0;
    bool operator==(const Answered&) const = default;
  };

  static CloudError unreachable(std::string text) { return CloudError(Unreachable{std::move(text)}); }
  static CloudError answered(std::uint16_t status, std::string message,
                             std::optional<ovist_protocol::status::PlanLimit> limit = std::nullopt) {
    return CloudError(Answered{std::move(message), std::move(limit), status});
  }

  const Answered* answered() const { return std::get_if<Answered>(&v_); }
  // "Halvane Cloud is unreachable: {}" or "Halvane Cloud answered {status}: {message}".
  std::string display() const;

  bool operator==(const CloudError&) const = default;

 private:
  explicit CloudError(std::variant<Unreachable, Answered> v) : v_(std::move(v)) {}
  std::variant<Unreachable, Answered> v_;
};

template <class T>
using CloudResult = std::expected<T, CloudError>;

// The reply when its status is in 200 to 299; otherwise `Answered` with the message of a plan
// refusal or an API error in the body, else the status's reason phrase ("error" without one).
CloudResult<HttpResponse> read_error(HttpResponse reply);

// An exchange's outcome as a cloud result: a failed exchange is `Unreachable`.
CloudResult<HttpResponse> accepted(HttpResult exchanged);

// "cannot read the reply: {}" with the reader's text.
std::string unreadable_reply(std::string_view reader_text);

// `read_error`, then the body read as a `T` (only white space may follow); a body that is not
// a `T` is `Unreachable` with the reader's text.
template <class T>
CloudResult<T> read_json(HttpResult exchanged) {
  auto reply = accepted(std::move(exchanged));
  if (!reply) return std::unexpected(std::move(reply.error()));
  auto value = ovist_protocol::json::from_json<T>(reply->body);
  if (!value) return std::unexpected(CloudError::unreachable(unreadable_reply(value.error().display())));
  return std::move(*value);
}

}  // namespace ovist_recorder::cloud::client
