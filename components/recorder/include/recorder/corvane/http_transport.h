// The Corvane client's transport over the recorder's HTTP client: redirects are not followed,
// the reply body is capped, and failure texts hold nothing of the request.
#pragma once

#include <memory>

#include "corvane/transport.h"
#include "recorder/cloud/client/http_client.h"

namespace ovist_recorder::corvane {

class HttpTransport final : public ovist_corvane::Transport {
 public:
  explicit HttpTransport(std::shared_ptr<cloud::client::HttpClient> http) : http_(std::move(http)) {}
  ovist_runtime::Task<std::expected<ovist_corvane::TransportReply, std::string>> exchange(
      ovist_corvane::TransportRequest request) override;

 private:
  std::shared_ptr<cloud::client::HttpClient> http_;
};

}  // namespace ovist_recorder::corvane
