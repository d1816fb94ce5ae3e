// The WebSocket write watchdog: a write to a client that stops reading ends in time, and one
// that completes leaves the connection alone.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <thread>

#include "../src/api/ws_writer.h"

namespace ovist_recorder::api::ws {
namespace {

using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// A connected, handshaken pair: the server side as the session holds it, and a client whose
// receive buffer is small.
struct Pair {
  asio::io_context io;
  std::optional<beast::tcp_stream> lowest;
  std::optional<Stream> server;
  asio::io_context client_io;
  websocket::stream<tcp::socket> client{client_io};

  Pair() {
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
    client.next_layer().open(tcp::v4());
    client.next_layer().set_option(asio::socket_base::receive_buffer_size(4096));
    client.next_layer().connect(acceptor.local_endpoint());
    lowest.emplace(acceptor.accept());
    server.emplace(*lowest);
    std::thread shake([&] { client.handshake("127.0.0.1", "/"); });
    server->accept();
    shake.join();
  }

  // Writes `bytes` with a watchdog of `timeout`; the write's outcome.
  beast::error_code write(std::size_t bytes, std::chrono::milliseconds timeout) {
    const std::string text(bytes, 'x');
    beast::error_code result;
    asio::co_spawn(
        io,
        [&]() -> Task<void> {
          WriteWatchdog watchdog(*server, timeout);
          watchdog.started();
          auto [ec, n] = co_await server->async_write(asio::buffer(text), asio::as_tuple(asio::use_awaitable));
          watchdog.finished();
          result = ec;
        },
        asio::detached);
    io.run();
    io.restart();
    return result;
  }
};

TEST(WriteWatchdogTest, AWriteThatMakesNoProgressDropsTheConnection) {
  Pair p;
  const auto began = std::chrono::steady_clock::now();
  const auto ec = p.write(64u << 20, 300ms);
  EXPECT_TRUE(ec) << "the write to a client that never reads must fail";
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
  EXPECT_FALSE(p.lowest->socket().is_open());
}

TEST(WriteWatchdogTest, AFinishedWriteLeavesTheConnectionOpen) {
  Pair p;
  EXPECT_FALSE(p.write(100, 50ms));
  std::this_thread::sleep_for(100ms);
  p.io.poll();
  EXPECT_TRUE(p.lowest->socket().is_open());
  beast::flat_buffer buf;
  p.client.read(buf);
  EXPECT_EQ(buf.size(), 100u);
}

}  // namespace
}  // namespace ovist_recorder::api::ws
