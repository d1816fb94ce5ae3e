// The texts of cloud errors and the reading of the cloud API's refusals.
#include "recorder/cloud/client/cloud_error.h"

#include <fmt/format.h>

#include <utility>

#include "protocol/api/api_error.h"
#include "protocol/api/http_status.h"

namespace ovist_recorder::cloud::client {
namespace {

namespace json = ovist_protocol::json;

// A refusal because of the account's plan; all three members are required.
struct PlanRefusal {
  // Only a starting value: from_json must find a code, or the whole refusal is rejected.
  ovist_protocol::api::ErrorCode code = ovist_protocol::api::ErrorCode::internal;
  std::string message;
  ovist_protocol::status::PlanLimit limit;
  static constexpr std::string_view kJsonName = "PlanRefusal";
  static constexpr auto fields() {
    return json::fields(json::field("code", &PlanRefusal::code), json::field("message", &PlanRefusal::message),
                        json::field("limit", &PlanRefusal::limit));
  }
  bool operator==(const PlanRefusal&) const = default;
};

}  // namespace

std::string CloudError::display() const {
  using ovist_protocol::api::status_text;
  if (const auto* a = answered()) return fmt::format("Halvane Cloud answered {}: {}", status_text(a->status), a->message);
  if (const auto* s = storage()) return fmt::format("cloud storage answered {}: {}", status_text(s->status), s->text);
  if (const auto* i = io()) return fmt::format("i/o on {}: {}", i->path, i->error);
  if (is_checksum_mismatch()) return "downloaded media does not match its checksum";
  // The last case left once the four above are ruled out. A new alternative in v_ needs its own
  // test before this line, or std::get throws here.
  return fmt::format("Halvane Cloud is unreachable: {}", std::get<Unreachable>(v_).text);
}

// A status without a known phrase reads as "error", so the message is not left empty.
std::string reason_or_error(std::uint16_t status) {
  return std::string(ovist_protocol::api::reason_phrase(status).value_or("error"));
}

std::string unreadable_reply(std::string_view reader_text) { return fmt::format("cannot read the reply: {}", reader_text); }

CloudResult<HttpResponse> read_error(HttpResponse reply) {
  // Everything outside 200 to 299 is an error, redirects included: the HTTP client does not follow
  // them, so a 302 arrives here as it is.
  if (reply.status >= 200 && reply.status <= 299) return reply;
  // The narrower shape is tried first so that the plan limit is kept. A body without a limit fails
  // this reading and goes on to the general API error, and one that fits neither is described by
  // its status alone.
  if (auto refusal = json::from_json<PlanRefusal>(reply.body))
    return std::unexpected(CloudError::answered(reply.status, std::move(refusal->message), std::move(refusal->limit)));
  if (auto api = json::from_json<ovist_protocol::api::ApiError>(reply.body))
    return std::unexpected(CloudError::answered(reply.status, std::move(api->message)));
  return std::unexpected(CloudError::answered(reply.status, reason_or_error(reply.status)));
}

// No usable reply at all becomes unreachable, whatever the cause: a failed connection, a timeout,
// or this client shutting down.
CloudResult<HttpResponse> accepted(HttpResult exchanged) {
  if (!exchanged) return std::unexpected(CloudError::unreachable(std::move(exchanged.error().text)));
  return read_error(std::move(*exchanged));
}

}  // namespace ovist_recorder::cloud::client
