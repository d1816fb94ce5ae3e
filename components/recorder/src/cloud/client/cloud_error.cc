// The texts of cloud errors and the reading of the cloud API's refusals.
#include "recorder/cloud/client/cloud_error.h"

#include <fmt/format.h>

#include <utility>

#include "protocol/api/api_error.h"

namespace ovist_recorder::cloud::client {
namespace {

namespace json = ovist_protocol::json;

// A refusal because of the account's plan; all three members are required.
struct PlanRefusal {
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

// The standard reason phrases of the HTTP status codes.
constexpr std::pair<std::uint16_t, std::string_view> kReasons[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

std::optional<std::string_view> reason(std::uint16_t status) {
  for (const auto& [code, phrase] : kReasons)
    if (code == status) return phrase;
  return std::nullopt;
}

}  // namespace

std::string CloudError::display() const {
  if (const auto* a = answered()) return fmt::format("Halvane Cloud answered {}: {}", status_text(a->status), a->message);
  if (const auto* s = storage()) return fmt::format("cloud storage answered {}: {}", status_text(s->status), s->text);
  if (const auto* i = io()) return fmt::format("i/o on {}: {}", i->path, i->error);
  if (is_checksum_mismatch()) return "downloaded media does not match its checksum";
  return fmt::format("Halvane Cloud is unreachable: {}", std::get<Unreachable>(v_).text);
}

std::string reason_or_error(std::uint16_t status) { return std::string(reason(status).value_or("error")); }

std::string status_text(std::uint16_t status) {
  return fmt::format("{} {}", status, reason(status).value_or("<unknown status code>"));
}

std::string unreadable_reply(std::string_view reader_text) { return fmt::format("cannot read the reply: {}", reader_text); }

CloudResult<HttpResponse> read_error(HttpResponse reply) {
  if (reply.status >= 200 && reply.status <= 299) return reply;
  if (auto refusal = json::from_json<PlanRefusal>(reply.body))
    return std::unexpected(CloudError::answered(reply.status, std::move(refusal->message), std::move(refusal->limit)));
  if (auto api = json::from_json<ovist_protocol::api::ApiError>(reply.body))
    return std::unexpected(CloudError::answered(reply.status, std::move(api->message)));
  return std::unexpected(CloudError::answered(reply.status, reason_or_error(reply.status)));
}

CloudResult<HttpResponse> accepted(HttpResult exchanged) {
  if (!exchanged) return std::unexpected(CloudError::unreachable(std::move(exchanged.error().text)));
  return read_error(std::move(*exchanged));
}

}  // namespace ovist_recorder::cloud::client
