#include "recorder/corvane/http_transport.h"

namespace ovist_recorder::corvane {

ovist_runtime::Task<std::expected<ovist_corvane::TransportReply, std::string>> HttpTransport::exchange(
    ovist_corvane::TransportRequest request) {
  cloud::client::HttpRequest out{std::move(request.method), std::move(request.url), std::move(request.headers),
                                 std::move(request.body), request.timeout};
  auto reply = co_await http_->send(std::move(out));
  if (!reply) co_return std::unexpected(std::move(reply.error().text));
  co_return ovist_corvane::TransportReply{reply->status, std::move(reply->body)};
}

}  // namespace ovist_recorder::corvane
