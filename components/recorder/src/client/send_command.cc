// One request to a running recorder over its local WebSocket API.
#include "recorder/client/send_command.h"

#include <fmt/format.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <climits>

#include "protocol/api/client_message.h"
#include "protocol/api/server_message.h"
#include "protocol/text/utf8.h"
#include "recorder/config/runtime_file.h"
#include "recorder/config/token.h"
#include "recorder/text/terminal_text.h"
#include "runtime/socket_owner.h"

namespace ovist_recorder::client {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace api = ovist_protocol::api;
namespace json = ovist_protocol::json;
using tcp = asio::ip::tcp;
using Outcome = std::expected<void, std::string>;

std::unexpected<std::string> failure(std::string text) { return std::unexpected(std::move(text)); }

bool closed_by_peer(const beast::error_code& ec) {
  return ec == websocket::error::closed || ec == asio::error::eof;
}

}  // namespace

std::string link_name(const std::optional<std::string>& given, const std::optional<std::string>& host) {
  if (given) return *given;
  if (host && !host->empty() && ovist_protocol::text::valid_utf8(*host)) return *host;
  return "This PC";
}

std::optional<std::string> host_name() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return std::nullopt;
  return std::string(name);
}

ovist_runtime::Task<Outcome> send_command(std::filesystem::path data_dir, api::Command command, std::ostream& out,
                                          Deadlines deadlines) {
  const auto info = runtime_info::read(data_dir / "daemon.json");
  if (!info) co_return failure(fmt::format("the daemon does not appear to be running ({})", info.error().message));
  const auto token = token::read(data_dir / "token");
  if (!token) co_return failure(fmt::format("cannot read token: {}", token.error().message));

  const std::uint16_t port = info->port;
  const auto no_answer = [&] {
    return failure(fmt::format("the daemon on port {} did not answer within {:g} s", port,
                               static_cast<double>(deadlines.reply.count()) / 1000.0));
  };
  const auto cannot_connect = [&](const beast::error_code& ec) {
    if (ec == beast::error::timeout) return no_answer();
    return failure(fmt::format("cannot connect to the daemon on port {}: {}", port, ec.message()));
  };
  const auto not_ours = [&](std::optional<uid_t> owner) {
    if (!owner) {
      return failure(fmt::format("cannot tell whether the listener on port {} is this user's recorder; the token "
                                 "was not sent", port));
    }
    return failure(fmt::format("the listener on port {} is not this user's recorder (it belongs to uid {}); the "
                               "token was not sent", port, *owner));
  };

  websocket::stream<beast::tcp_stream> ws(co_await asio::this_coro::executor);
  beast::error_code ec;
  const auto on_error = [&ec] { return asio::redirect_error(asio::use_awaitable, ec); };
  // One deadline for everything up to the reply: connecting, the handshake, the request and
  // every read.
  beast::get_lowest_layer(ws).expires_after(deadlines.reply);

  co_await beast::get_lowest_layer(ws).async_connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port),
                                                     on_error());
  if (ec) co_return cannot_connect(ec);
  // The token goes only to a recorder of this user. A runtime file left by a crash may name a
  // port that another user's process holds now. The server's end of this very connection is
  // judged (by whoever accepted it, or before that by the listeners that may have taken it), so
  // no later change of listener can slip in.
  const tcp::endpoint local = beast::get_lowest_layer(ws).socket().local_endpoint(ec);
  if (ec) co_return cannot_connect(ec);
  const auto owner = ovist_runtime::sockets::peer_owner(
      {.address = local.address().to_v4().to_bytes(), .port = local.port()}, {.port = port});
  if (owner != ::getuid()) co_return not_ours(owner);
  co_await ws.async_handshake(fmt::format("127.0.0.1:{}", port), fmt::format("/v1/ws?token={}", *token), on_error());
  if (ec) co_return cannot_connect(ec);

  const std::string request = api::ClientMessage{kRequestId, std::move(command)}.serialize();
  ws.text(true);
  co_await ws.async_write(asio::buffer(request), on_error());
  if (ec == beast::error::timeout) co_return no_answer();
  if (ec) co_return failure(ec.message());

  std::optional<api::ResponseResult> result;
  while (!result) {
    beast::flat_buffer buffer;
    co_await ws.async_read(buffer, on_error());
    if (ec == beast::error::timeout) co_return no_answer();
    if (closed_by_peer(ec)) co_return failure("the daemon closed the connection");
    if (ec) co_return failure(ec.message());
    if (!ws.got_text()) continue;
    auto message = api::ServerMessage::deserialize(beast::buffers_to_string(buffer.data()));
    if (!message) {
      co_return failure(text::for_terminal(fmt::format("unexpected message: {}", message.error().display())));
    }
    auto* response = message->get<api::ServerMessage::Response>();
    if (response == nullptr || response->id != kRequestId) continue;
    result = std::move(response->result);
  }

  // The reply decides the outcome now; the closing handshake after it gets a short deadline of
  // its own, so a peer that ignores the close cannot hold the command.
  Outcome outcome;
  if (const auto* err = result->get<api::ResponseResult::Err>()) {
    outcome = failure(text::for_terminal(fmt::format("{}: {}", json::debug_form(err->error.code), err->error.message)));
  } else {
    out << json::to_json_pretty(result->get<api::ResponseResult::Ok>()->body) << '\n';
    out.flush();
  }
  beast::get_lowest_layer(ws).expires_after(deadlines.close);
  co_await ws.async_close(websocket::close_reason(websocket::close_code::none), on_error());
  co_return outcome;
}

}  // namespace ovist_recorder::client
