// The error of every cloud operation, and how a reply of the cloud API becomes one: a status
// outside 200 to 299 is `Answered` with the refusal's message, a failed exchange or an unreadable
// reply `Unreachable` with the client's text; `Storage` is a refusal of the storage behind a
// presigned request, `Io` a local file that cannot be read, `ChecksumMismatch` downloaded bytes
// that are not what the cloud named. The texts are kept in cloud_error.cc.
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
  struct Io {
    std::string path;  // as shown to users
    std::string error;
    bool operator==(const Io&) const = default;
  };
  struct ChecksumMismatch {
    bool operator==(const ChecksumMismatch&) const = default;
  };
  struct Storage {
    std::string text;
    std::uint16_t status = 0;
    bool operator==(const Storage&) const = default;
  };

  static CloudError unreachable(std::string text) { return CloudError(Unreachable{std::move(text)}); }
  static CloudError answered(std::uint16_t status, std::string message,
                             std::optional<ovist_protocol::status::PlanLimit> limit = std::nullopt) {
    return CloudError(Answered{std::move(message), std::move(limit), status});
  }

  static CloudError io(std::string path, std::string error) { return CloudError(Io{std::move(path), std::move(error)}); }
  static CloudError checksum_mismatch() { return CloudError(ChecksumMismatch{}); }
  static CloudError storage(std::uint16_t status, std::string text) { return CloudError(Storage{std::move(text), status}); }

  const Answered* answered() const { return std::get_if<Answered>(&v_); }
  const Storage* storage() const { return std::get_if<Storage>(&v_); }
  const Io* io() const { return std::get_if<Io>(&v_); }
  bool is_unreachable() const { return std::holds_alternative<Unreachable>(v_); }
  bool is_checksum_mismatch() const { return std::holds_alternative<ChecksumMismatch>(v_); }
  // "Halvane Cloud is unreachable: {}", "Halvane Cloud answered {status}: {message}", "i/o on
  // {path}: {error}", "downloaded media does not match its checksum" or "cloud storage answered
  // {status}: {text}".
  std::string display() const;

  bool operator==(const CloudError&) const = default;

 private:
  using Variant = std::variant<Unreachable, Answered, Io, ChecksumMismatch, Storage>;
  explicit CloudError(Variant v) : v_(std::move(v)) {}
  Variant v_;
};

template <class T>
using CloudResult = std::expected<T, CloudError>;

// The standard reason phrase of a status, or "error" without one.
std::string reason_or_error(std::uint16_t status);

// The reply when its status is in 200 to 299; otherwise `Answered` with the message of a plan
// refusal or an API error in the body, else the status's reason phrase ("error" without one).
CloudResult<HttpResponse> read_error(HttpResponse reply);

// An exchange's outcome as a cloud result: a failed exchange is `Unreachable`.
CloudResult<HttpResponse> accepted(HttpResult exchanged);

// "cannot read the reply: {}" with the reader's text.
std::string unreadable_reply(std::string_view reader_text);

// An accepted reply's body read as a `T` (only white space may follow); a body that is not a
// `T` is `Unreachable` with the reader's text.
template <class T>
CloudResult<T> read_body(const HttpResponse& reply) {
  auto value = ovist_protocol::json::from_json<T>(reply.body);
  if (!value) return std::unexpected(CloudError::unreachable(unreadable_reply(value.error().display())));
  return std::move(*value);
}

// `read_error`, then `read_body`.
template <class T>
CloudResult<T> read_json(HttpResult exchanged) {
  auto reply = accepted(std::move(exchanged));
  if (!reply) return std::unexpected(std::move(reply.error()));
  return read_body<T>(*reply);
}

}  // namespace ovist_recorder::cloud::client
