// The cloud's integration settings.
#include "recorder/corvane/integration_source.h"

#include <fmt/format.h>

#include "protocol/json/fault_shape.h"
#include "recorder/cloud/client/cloud_error.h"

namespace ovist_recorder::corvane {

namespace json = ovist_protocol::json;
namespace client = cloud::client;

std::string IntegrationFetchError::message() const {
  if (!unreachable_) return "this PC isn't signed in to Halvane";
  return fmt::format("Halvane is unreachable: {}", text_);
}

ovist_runtime::Task<IntegrationResult> CloudIntegrationSource::integration() {
  auto link = cloud_->link();
  if (!link) co_return std::unexpected(IntegrationFetchError::not_signed_in());
  client::HttpRequest request;
  request.method = "GET";
  request.url = fmt::format("{}/v1{}", link->url, kIntegrationPath);
  request.headers = {{"Authorization", fmt::format("Bearer {}", link->token)}};
  request.timeout = kIntegrationTimeout;
  auto sent = co_await cloud_->http().send(std::move(request));
  auto reply = client::accepted(std::move(sent));
  if (!reply) co_return std::unexpected(IntegrationFetchError::unreachable(reply.error().display()));
  auto integration = json::from_json<ovist_protocol::api::CorvaneIntegration>(reply->body);
  if (!integration) {
    // The settings hold the client secret: the fault names the member, never its value.
    const auto error = client::CloudError::unreachable(client::unreadable_reply(json::fault_shape(reply->body, integration.error())));
    co_return std::unexpected(IntegrationFetchError::unreachable(error.display()));
  }
  co_return std::move(*integration);
}

}  // namespace ovist_recorder::corvane
