// The cloud's integration settings.
#include "recorder/corvane/integration_source.h"

#include <fmt/format.h>

#include "protocol/json/fault_shape.h"
#include "recorder/cloud/client/cloud_client.h"
#include "recorder/cloud/client/cloud_error.h"

namespace ovist_recorder::corvane {

namespace json = ovist_protocol::json;
namespace client = cloud::client;

std::string IntegrationFetchError::message() const {
  if (!unreachable_) return "this PC isn't signed in to Halvane";
  return fmt::format("Halvane is unreachable: {}", text_);
}

ovist_runtime::Task<IntegrationResult> CloudIntegrationSource::integration() {
  // Through the cloud client's one exchange, which refuses a token that is no header value and
  // plain http to another host.
  auto client = cloud::cloud_client(*cloud_);
  if (!client) co_return std::unexpected(IntegrationFetchError::not_signed_in());
  auto request = client::api_request(*client, "GET", client::api_url(*client, kIntegrationPath));
  request.timeout = kIntegrationTimeout;
  auto reply = co_await client::exchange(*client, std::move(request));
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
