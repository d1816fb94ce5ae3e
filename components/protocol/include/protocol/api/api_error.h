// The error body of the local API: a code and the error's text.
#pragma once

#include <string>
#include <string_view>

#include "protocol/json.h"

namespace ovist_protocol::api {

namespace json = ovist_protocol::json;

enum class ErrorCode {
  bad_request,
  unauthorized,
  not_found,
  conflict,
  not_yet_available,
  expired,
  unavailable,
  rate_limited,
  plan_limit,
  internal,
};
constexpr auto json_enum_names(ErrorCode) {
  return json::EnumNames<10>{"ErrorCode",
                             {"badRequest", "unauthorized", "notFound", "conflict", "notYetAvailable", "expired",
                              "unavailable", "rateLimited", "planLimit", "internal"}};
}

// Read with json::from_value (a reply's `error` member) or json::from_json (an HTTP error body).
struct ApiError {
  ErrorCode code = ErrorCode::internal;
  std::string message;

  static constexpr std::string_view kJsonName = "ApiError";
  static constexpr auto fields() {
    return json::fields(json::field("code", &ApiError::code), json::field("message", &ApiError::message));
  }
  bool operator==(const ApiError&) const = default;
};

}  // namespace ovist_protocol::api

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
extern template struct RecordCodec<api::ApiError>;
}  // namespace ovist_protocol::json
