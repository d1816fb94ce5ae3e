// The client of one cloud link and the requests of the cloud API: "{base}/v1{path}" with the
// bearer token, a JSON body, 30 seconds for the whole exchange, and every reply outside 200 to 299
// read into `CloudError` `Answered`. Nothing here retries; callers do. Any task; a client is a
// plain value, only its HTTP client is shared.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/cloud/upload_plan.h"
#include "protocol/id.h"
#include "protocol/json.h"
#include "protocol/library/placement.h"
#include "recorder/cloud/client/cloud_error.h"
#include "recorder/cloud/client/http_client.h"
#include "runtime/task.h"

namespace ovist_recorder::cloud::client {

// The limits of the cloud's requests; tests shorten them.
struct Timeouts {
  // A request of the cloud API, from sending to the end of its reply.
  std::chrono::milliseconds api{30'000};
  // A storage body with no byte moving.
  std::chrono::seconds stall{30};
  // A download with no byte arriving, from the cloud or its storage.
  std::chrono::seconds download_stall{60};
};

struct CloudClient {
  std::string base_url;    // no trailing "/"
  std::string ingest_url;  // no trailing "/"
  std::string token;       // a credential: never logged or shown
  std::shared_ptr<HttpClient> http;
  Timeouts timeouts;
};

// A client of the link; every trailing "/" of both URLs removed.
CloudClient make_client(std::shared_ptr<HttpClient> http, std::string_view base_url, std::string_view ingest_url,
                        std::string token, Timeouts timeouts = {});

// "{base}/v1{path}"; `path` begins with "/".
std::string api_url(const CloudClient& client, std::string_view path);

// A request of the cloud API to the complete `url`: the bearer token, the JSON body with its
// content type when given, the API time limit.
HttpRequest api_request(const CloudClient& client, std::string method, std::string url,
                        std::optional<std::string> json_body = std::nullopt);

// Sends a request that carries the token and passes its reply through `read_error`. Refused
// before anything is sent, as `Unreachable`, over plain http to a host that is not a loopback
// host.
ovist_runtime::Task<CloudResult<HttpResponse>> exchange(const CloudClient& client, HttpRequest request);

// An authenticated JSON POST whose reply is read as a `Reply`: `Unreachable` when the exchange
// fails or the body is not a `Reply`, `Answered` for a refusal.
template <class Reply, class Body>
ovist_runtime::Task<CloudResult<Reply>> post_json(const CloudClient& client, std::string url, const Body& body) {
  auto request = api_request(client, "POST", std::move(url), ovist_protocol::json::to_json(body));
  auto reply = co_await exchange(client, std::move(request));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return read_body<Reply>(*reply);
}

// Asks for an upload plan: POST of the digest to `url` (a target followed by "/upload").
ovist_runtime::Task<CloudResult<ovist_protocol::cloud::UploadPlan>> send_json(
    const CloudClient& client, std::string url, const ovist_protocol::cloud::UploadDigest& digest);

// DELETE "/clips/{clip}/placements/{key}": asks the cloud to forget one placement of a clip.
ovist_runtime::Task<CloudResult<void>> placement_request(const CloudClient& client, ovist_protocol::ClipId clip,
                                                         const ovist_protocol::library::PlacementLocation& location);

// The useful text of a storage error document: "{Code}: {Message}", the one present, or none.
// An element's text runs from its first opening tag to the next closing tag after it, unchanged.
std::optional<std::string> storage_error_text(std::string_view body);

// `Storage` with the reply's status and its storage text, else its reason phrase, else "error".
CloudError storage_refusal(const HttpResponse& reply);

}  // namespace ovist_recorder::cloud::client
