#include "recorder/corvane/http_transport.h"

namespace ovist_recorder::corvane {

ovist_runtime::Task<std::expected<ovist_corvane::TransportReply, std::string>> HttpTransport::exchange(
    ovist_corvane::TransportRequest request) {
  cloud::client::HttpRequest out;
  out.method = std::move(request.method);
  out.url = std::move(request.url);
  out.headers = std::move(request.headers);
  out.body = std::move(request.body);
  out.timeout = request.timeout;
  auto reply = co_await http_->send(std::move(out));
  if (!reply) co_return std::unexpected(std::move(reply.error().text));
  co_return ovist_corvane::TransportReply{reply->status, std::move(reply->body)};
}

}  // namespace ovist_recorder::corvane
