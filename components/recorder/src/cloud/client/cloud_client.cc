// The cloud API's requests and the reading of storage refusals.
#include "recorder/cloud/client/cloud_client.h"

#include <fmt/format.h>

#include "protocol/text/utf8.h"
#include "recorder/cloud/client/token_guard.h"

namespace ovist_recorder::cloud::client {

namespace cloud = ovist_protocol::cloud;

namespace {

// Lets callers join paths that begin with a slash without doubling it: a base of "host//" becomes
// "host". Text made of slashes alone becomes empty.
std::string without_trailing_slashes(std::string_view url) {
  while (url.ends_with('/')) url.remove_suffix(1);
  return std::string(url);
}

// The text between the first "<{name}>" and the next "</{name}>" after it.
std::optional<std::string_view> element_text(std::string_view body, std::string_view name) {
  // A plain text search, not an XML parser: an opening tag with attributes is not found, and
  // entities stay undecoded. The result is a view into body, which must outlive it. With a Code
  // element holding NoSuchKey at the very start, start is 0, from is 6 and end is 15, which gives
  // 9 characters.
  const std::string open = fmt::format("<{}>", name);
  const std::string close = fmt::format("</{}>", name);
  const auto start = body.find(open);
  if (start == std::string_view::npos) return std::nullopt;
  const auto from = start + open.size();
  const auto end = body.find(close, from);
  if (end == std::string_view::npos) return std::nullopt;
  return body.substr(from, end - from);
}

}  // namespace

CloudClient make_client(std::shared_ptr<HttpClient> http, std::string_view base_url, std::string_view ingest_url,
                        std::string token, Timeouts timeouts) {
  return CloudClient{without_trailing_slashes(base_url), without_trailing_slashes(ingest_url), std::move(token),
                     std::move(http), timeouts};
}

// The path must bring its own leading slash; base_url has none at its end because make_client
// trimmed it.
std::string api_url(const CloudClient& client, std::string_view path) { return fmt::format("{}/v1{}", client.base_url, path); }

// Only builds the request. The URL is used as given, so it may point at the ingest address as well
// as at an api_url result.
HttpRequest api_request(const CloudClient& client, std::string method, std::string url,
                        std::optional<std::string> json_body) {
  HttpRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.headers.emplace_back("authorization", fmt::format("Bearer {}", client.token));
  if (json_body) {
    request.headers.emplace_back("content-type", "application/json");
    request.body = std::move(json_body);
  }
  request.timeout = client.timeouts.api;
  return request;
}

// The token and the URL are checked before anything is sent, and a refusal comes back as
// unreachable, as a failed connection does. The client is held by reference, so it must live until
// the task has ended.
ovist_runtime::Task<CloudResult<HttpResponse>> exchange(const CloudClient& client, HttpRequest request) {
  if (auto refused = token_header_refusal(client.token)) co_return std::unexpected(CloudError::unreachable(std::move(*refused)));
  if (auto refused = plain_text_refusal(request.url)) co_return std::unexpected(CloudError::unreachable(std::move(*refused)));
  auto exchanged = co_await client.http->send(std::move(request));
  co_return accepted(std::move(exchanged));
}

ovist_runtime::Task<CloudResult<cloud::UploadPlan>> send_json(const CloudClient& client, std::string url,
                                                               const cloud::UploadDigest& digest) {
  return post_json<cloud::UploadPlan>(client, std::move(url), digest);
}

ovist_runtime::Task<CloudResult<void>> placement_request(const CloudClient& client, ovist_protocol::ClipId clip,
                                                         const ovist_protocol::library::PlacementLocation& location) {
  const std::string path = fmt::format("/clips/{}/placements/{}", clip.to_string(), location.to_key());
  // Success is any 2xx status; the reply's body is not looked at.
  auto reply = co_await exchange(client, api_request(client, "DELETE", api_url(client, path)));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return CloudResult<void>();
}

// Either part is enough, and with both the result reads "code: message". The text is copied out of
// body, which lets storage_refusal pass a temporary.
std::optional<std::string> storage_error_text(std::string_view body) {
  const auto code = element_text(body, "Code");
  const auto message = element_text(body, "Message");
  if (code && message) return fmt::format("{}: {}", *code, *message);
  if (code) return std::string(*code);
  if (message) return std::string(*message);
  return std::nullopt;
}

CloudError storage_refusal(const HttpResponse& reply) {
  auto text = storage_error_text(ovist_protocol::text::lossy_utf8(reply.body));
  // A reply without a readable error element, such as an empty body, falls back to the status's
  // reason phrase.
  return CloudError::storage(reply.status, text ? std::move(*text) : reason_or_error(reply.status));
}

}  // namespace ovist_recorder::cloud::client
