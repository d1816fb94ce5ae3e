#include "recorder/cloud/playback/requests.h"

namespace ovist_recorder::cloud::playback {

ovist_runtime::Task<client::CloudResult<void>> send_report(const client::CloudClient& client, std::string method,
                                                           std::string path, std::string body) {
  auto request = client::api_request(client, std::move(method), client::api_url(client, path), std::move(body));
  auto answered = co_await client::exchange(client, std::move(request));
  if (!answered) co_return std::unexpected(std::move(answered.error()));
  co_return client::CloudResult<void>();
}

}  // namespace ovist_recorder::cloud::playback
