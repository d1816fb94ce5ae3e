// The listener and the HTTP session of each connection. Every connection runs on a strand of
// its own; its HTTP session reads requests one at a time and becomes the WebSocket session when
// /v1/ws upgrades. At shutdown the listener closes, idle connections close at once, and what is
// left after a grace period is closed.
#include "recorder/api/server.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>


#include "router.h"
#include "runtime/connections.h"
#include "runtime/time.h"
#include "ws_session.h"

namespace ovist_recorder::api {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using ovist_runtime::Connection;
using ovist_runtime::ConnectionRelease;
using ovist_runtime::Connections;
using ovist_runtime::Task;

// Requests carry no body worth reading; a larger one ends the connection.
constexpr std::size_t kBodyLimit = 64u << 10;
// How long a connection may sit between requests, or take to send one.
constexpr auto kRequestTimeout = std::chrono::seconds(60);
// How long connections may run on after the shutdown flag before they are closed.
constexpr auto kShutdownGrace = std::chrono::seconds(3);

bool shutting_down(const ApiState& state) {
  auto v = state.shutdown.borrow();
  return v && *v;
}

// Writes one reply; HEAD replies keep their content-length and lose their body.
Task<beast::error_code> write_reply(beast::tcp_stream& stream, Reply reply, bool head) {
  beast::error_code ec;
  if (auto* text = std::get_if<TextResponse>(&reply)) {
    if (head && !text->body().empty()) {
      const auto n = text->body().size();
      text->body().clear();
      text->content_length(n);
    }
    std::tie(ec, std::ignore) = co_await http::async_write(stream, *text, asio::as_tuple(asio::use_awaitable));
  } else {
    auto& file = std::get<FileResponse>(reply);
    std::tie(ec, std::ignore) = co_await http::async_write(stream, file, asio::as_tuple(asio::use_awaitable));
  }
  co_return ec;
}

Task<void> http_session(ApiState state, tcp::socket socket, std::shared_ptr<Connections> conns) {
  beast::tcp_stream stream(std::move(socket));
  auto conn = std::make_shared<Connection>();
  conn->stream = &stream;
  // The registry has no limit, so it always takes the connection.
  const auto id = conns->add(co_await asio::this_coro::executor, conn);
  const ConnectionRelease release{conn, conns, *id};

  beast::flat_buffer buffer;
  for (;;) {
    if (shutting_down(state)) break;
    http::request_parser<http::string_body> parser;
    parser.body_limit(kBodyLimit);
    conn->idle = true;
    stream.expires_after(kRequestTimeout);
    auto [ec, n] = co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
    conn->idle = false;
    if (ec) break;
    stream.expires_never();
    Request request = parser.release();
    auto outcome = co_await route(state, request);
    if (auto* up = std::get_if<Upgrade>(&outcome)) {
      co_await ws::session(state, stream, std::move(request), std::move(up->allow_origin));
      break;
    }
    Reply reply = std::move(std::get<Reply>(outcome));
    const bool keep_alive = request.keep_alive() && !shutting_down(state);
    set_keep_alive(reply, keep_alive);
    auto wrote = co_await write_reply(stream, std::move(reply), request.method() == http::verb::head);
    if (wrote || !keep_alive) break;
  }
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
}

// Runs on the listener's strand: closing the acceptor ends its pending accept.
Task<void> watch_shutdown(ovist_runtime::watch::Receiver<bool> flag, std::shared_ptr<tcp::acceptor> acceptor,
                          std::shared_ptr<bool> stopping) {
  for (;;) {
    if (auto v = flag.borrow_and_update(); v && *v) break;
    const auto open = co_await flag.changed();
    if (!open) break;
  }
  *stopping = true;
  beast::error_code ignored;
  acceptor->close(ignored);
}

Task<void> run(ApiState state, tcp::acceptor listener) {
  const auto strand = co_await asio::this_coro::executor;
  const auto io = ovist_runtime::detail::base_executor(strand);
  auto conns = std::make_shared<Connections>();
  auto acceptor = std::make_shared<tcp::acceptor>(std::move(listener));
  auto stopping = std::make_shared<bool>(false);
  asio::co_spawn(strand, watch_shutdown(state.shutdown, acceptor, stopping), asio::detached);

  while (!*stopping) {
    const asio::any_io_executor conn_strand = asio::make_strand(io);
    auto [ec, socket] = co_await acceptor->async_accept(conn_strand, asio::as_tuple(asio::use_awaitable));
    if (*stopping) break;
    if (ec) {
      if (ec == asio::error::operation_aborted || !acceptor->is_open()) break;
      // Out of descriptors or a connection reset before it was taken: try again shortly.
      co_await ovist_runtime::time::sleep(std::chrono::milliseconds(50));
      continue;
    }
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    asio::co_spawn(conn_strand, http_session(state, std::move(socket), conns), asio::detached);
  }

  beast::error_code ignored;
  acceptor->close(ignored);
  co_await conns->drain(kShutdownGrace);
  // The forced closes take effect on the connections' strands.
  const auto last = ovist_runtime::time::Clock::now() + std::chrono::milliseconds(500);
  while (conns->size() > 0 && ovist_runtime::time::Clock::now() < last)
    co_await ovist_runtime::time::sleep(std::chrono::milliseconds(10));
}

}  // namespace

ovist_runtime::JoinHandle<void> serve(ApiState state, tcp::acceptor acceptor) {
  const auto ex = acceptor.get_executor();
  return ovist_runtime::spawn(ex, run(std::move(state), std::move(acceptor)));
}

}  // namespace ovist_recorder::api
