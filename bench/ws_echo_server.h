// The peer of the local API's WebSocket benchmark: a bare Boost.Beast server of the same shape
// (one io_context run by N threads, a listener, one strand per connection, a coroutine session)
// that answers every message with a reply of a fixed size, as the recorder answers getStatus.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace ws_echo {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

class Server {
 public:
  Server(unsigned threads, std::size_t reply_bytes)
      : io_(static_cast<int>(threads)), reply_(reply_bytes, 'r'), acceptor_(io_, {asio::ip::make_address_v4("127.0.0.1"), 0}) {
    port = acceptor_.local_endpoint().port();
    asio::co_spawn(acceptor_.get_executor(), listen(), asio::detached);
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~Server() {
    io_.stop();
    for (auto& t : threads_) t.join();
  }

  // A connected client after the handshake.
  std::unique_ptr<websocket::stream<tcp::socket>> connect(asio::io_context& io) const {
    auto ws = std::make_unique<websocket::stream<tcp::socket>>(io);
    ws->next_layer().connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
    ws->next_layer().set_option(tcp::no_delay(true));
    ws->handshake("127.0.0.1", "/");
    return ws;
  }

  std::uint16_t port = 0;

 private:
  asio::awaitable<void> listen() {
    for (;;) {
      tcp::socket socket(asio::make_strand(io_));
      co_await acceptor_.async_accept(socket, asio::use_awaitable);
      socket.set_option(tcp::no_delay(true));
      const auto strand = socket.get_executor();
      asio::co_spawn(strand, session(std::move(socket)), asio::detached);
    }
  }
  asio::awaitable<void> session(tcp::socket socket) {
    websocket::stream<beast::tcp_stream> ws(std::move(socket));
    co_await ws.async_accept(asio::use_awaitable);
    beast::flat_buffer buffer;
    for (;;) {
      buffer.consume(buffer.size());
      auto [ec, n] = co_await ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      ws.text(true);
      auto [wec, wn] = co_await ws.async_write(asio::buffer(reply_), asio::as_tuple(asio::use_awaitable));
      if (wec) co_return;
    }
  }

  asio::io_context io_;
  const std::string reply_;
  tcp::acceptor acceptor_;
  std::vector<std::thread> threads_;
};

}  // namespace ws_echo
