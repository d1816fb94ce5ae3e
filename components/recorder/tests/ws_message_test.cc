// The one reader of WebSocket messages on a real loopback connection, under the frames of a client
// in their worst shapes for each cap: what it holds at most while a message goes by, that every
// byte past the cap is shown and none kept, that the few places for larger messages are given
// back when a client stops halfway, that the rest of a refused message is read only with one, and
// how little of it a reader that stops at the cap reads.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "protocol/api/command_caps.h"
#include "runtime/ws_message.h"
#include "support/heap_peak.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using ovist_runtime::Task;
using ovist_runtime::ws::Message;
using ovist_runtime::ws::MessageRoom;
using Server = beast::websocket::stream<beast::tcp_stream>;

constexpr std::size_t kCap = ovist_protocol::api::kCommandBytes;
// What a read holds while the rest of a refused message goes by: the one piece it is read into.
constexpr std::size_t kRefusedHeld = 320 * 1024;

// One client frame, masked with a key of zeros so that its payload goes as it is.
std::string frame(unsigned opcode, bool fin, std::string_view payload) {
  std::string out;
  out += static_cast<char>((fin ? 0x80 : 0) | opcode);
  const std::uint64_t n = payload.size();
  if (n < 126) {
    out += static_cast<char>(0x80 | n);
  } else if (n < 65536) {
    out += static_cast<char>(0x80 | 126);
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(n & 0xFF);
  } else {
    out += static_cast<char>(0x80 | 127);
    for (int b = 7; b >= 0; --b) out += static_cast<char>((n >> (8 * b)) & 0xFF);
  }
  out.append(4, '\0');
  out += payload;
  return out;
}

// A message of `size` bytes in fragments of `piece` bytes, with a ping before each fragment when
// `pings`.
std::string fragmented(unsigned opcode, std::size_t size, std::size_t piece, bool pings) {
  const std::string body(piece, 'x');
  std::string out;
  for (std::size_t at = 0; at < size; at += piece) {
    if (pings) out += frame(0x9, true, "p");
    const std::size_t n = std::min(piece, size - at);
    out += frame(at == 0 ? opcode : 0x0, at + n == size, std::string_view(body).substr(0, n));
  }
  return out;
}

// A client's raw socket and the server's WebSocket on one loopback connection, upgraded.
struct Connection {
  explicit Connection(asio::io_context& io) : client(io), server(io) {
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
    client.connect(acceptor.local_endpoint());
    acceptor.accept(beast::get_lowest_layer(server).socket());
    asio::write(client, asio::buffer(std::string_view(
                            "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")));
    server.read_message_max(64u << 20);
    server.accept();
    std::string answer;
    asio::read_until(client, asio::dynamic_buffer(answer), "\r\n\r\n");
  }
  // Sends `bytes` from a thread of its own, so that the server reads as they come.
  void send(std::string bytes) {
    sender = std::thread([this, b = std::move(bytes)] {
      boost::system::error_code ignored;
      asio::write(client, asio::buffer(b), ignored);
    });
  }
  ~Connection() {
    boost::system::error_code ignored;
    client.shutdown(tcp::socket::shutdown_both, ignored);
    client.close(ignored);
    if (sender.joinable()) sender.join();
  }
  tcp::socket client;
  Server server;
  std::thread sender;
};

struct Outcome {
  Message message;
  std::uint64_t shown = 0;  // bytes shown past the cap
  std::size_t held_past_cap = 0;  // heap above the read's start while later pieces were shown
};

Task<void> read_into(Server* ws, MessageRoom* room, std::optional<Outcome>* out) {
  const std::size_t base = ovist_runtime::testing::heap_live();
  std::uint64_t shown = 0;
  std::size_t pieces = 0, held = 0;
  auto feed = [&](std::string_view bytes) {
    shown += bytes.size();
    // The first piece is what was kept up to the cap; from the next one on nothing is kept.
    const std::size_t live = ovist_runtime::testing::heap_live();
    if (pieces++ > 0 && live > base) held = std::max(held, live - base);
  };
  auto message = co_await ovist_runtime::ws::read_message(*ws, kCap, room, feed);
  *out = Outcome{std::move(message), shown, held};
}

TEST(WsMessage, HoldsAtMostTheCapWhateverTheShapeAndShowsEveryByteBeyond) {
  const struct {
    const char* name;
    std::string frames;
    bool text;
    bool past_cap;
    std::uint64_t bytes;
    std::size_t most_held;  // heap while it reads, at the most
  } cases[] = {
      {"a text at the cap in one frame", frame(0x1, true, std::string(kCap, 'x')), true, false, kCap, 2 * kCap},
      {"one byte past the cap", frame(0x1, true, std::string(kCap + 1, 'x')), true, true, kCap + 1, 2 * kCap},
      {"24 MiB in one frame", frame(0x1, true, std::string(24u << 20, 'x')), true, true, 24u << 20, 2 * kCap},
      {"24 MiB in fragments of 4 KiB, a ping before each", fragmented(0x1, 24u << 20, 4096, true), true, true, 24u << 20,
       2 * kCap},
      {"a small text in fragments of one byte", fragmented(0x1, 4096, 1, false), true, false, 4096, 64 * 1024},
      {"24 MiB of binary", frame(0x2, true, std::string(24u << 20, 'x')), false, false, 24u << 20, kRefusedHeld},
  };
  for (const auto& c : cases) {
    asio::io_context io;
    Connection conn(io);
    conn.send(c.frames + frame(0x1, true, "after"));
    std::optional<Outcome> got;
    const std::size_t held = ovist_runtime::testing::heap_peak_of([&] {
      asio::co_spawn(io, read_into(&conn.server, nullptr, &got), asio::detached);
      io.run();
      return 0;
    });
    ASSERT_TRUE(got) << c.name;
    EXPECT_FALSE(got->message.ec) << c.name << ": " << got->message.ec.message();
    EXPECT_EQ(got->message.text, c.text) << c.name;
    EXPECT_EQ(got->message.past_cap, c.past_cap) << c.name;
    EXPECT_EQ(got->message.bytes, c.bytes) << c.name;
    EXPECT_EQ(got->shown, c.past_cap ? c.bytes : 0) << c.name;
    EXPECT_EQ(got->message.data.size(), c.past_cap || !c.text ? 0 : c.bytes) << c.name;
    EXPECT_LE(held, c.most_held) << c.name;
    EXPECT_LT(got->held_past_cap, kRefusedHeld) << c.name << ": held while the rest went by";
    // The connection reads on after it.
    std::optional<Outcome> next;
    io.restart();
    asio::co_spawn(io, read_into(&conn.server, nullptr, &next), asio::detached);
    io.run();
    ASSERT_TRUE(next) << c.name;
    EXPECT_EQ(next->message.data, "after") << c.name;
  }
}

Task<void> read_stopping(Server* ws, std::optional<Message>* out) {
  auto message = co_await ovist_runtime::ws::read_message(*ws, kCap, nullptr, ovist_runtime::ws::stop_at_cap);
  *out = std::move(message);
}

// A reader that stops at the cap: a message up to it comes whole whatever its frames, the last
// of them empty included; of one past it little more than the cap is read, and of one whose
// frame announces more than the cap, or a binary one, no more than the first piece.
TEST(WsMessage, StoppingAtTheCapReadsLittleOfARefusedMessage) {
  constexpr std::uint64_t kFirstPiece = 16 * 1024;
  const struct {
    const char* name;
    std::string frames;
    bool text;
    bool past_cap;
    std::uint64_t most_read;
  } cases[] = {
      {"a text at the cap in one frame", frame(0x1, true, std::string(kCap, 'x')), true, false, kCap},
      {"a text at the cap, its last fragment empty", frame(0x1, false, std::string(kCap, 'x')) + frame(0x0, true, ""),
       true, false, kCap},
      {"a text at the cap in fragments of 4 KiB", fragmented(0x1, kCap, 4096, false), true, false, kCap},
      {"one byte past the cap in one frame", frame(0x1, true, std::string(kCap + 1, 'x')), true, true, kFirstPiece},
      {"one byte past the cap in a fragment of its own", frame(0x1, false, std::string(kCap, 'x')) + frame(0x0, true, "x"),
       true, true, kCap + 1},
      {"24 MiB in one frame", frame(0x1, true, std::string(24u << 20, 'x')), true, true, kFirstPiece},
      {"24 MiB in fragments of 4 KiB", fragmented(0x1, 24u << 20, 4096, false), true, true, kCap + kFirstPiece},
      {"24 MiB of binary", frame(0x2, true, std::string(24u << 20, 'x')), false, false, kFirstPiece},
  };
  for (const auto& c : cases) {
    asio::io_context io;
    Connection conn(io);
    conn.send(c.frames + frame(0x1, true, "after"));
    std::optional<Message> got;
    asio::co_spawn(io, read_stopping(&conn.server, &got), asio::detached);
    io.run();
    ASSERT_TRUE(got) << c.name;
    EXPECT_FALSE(got->ec) << c.name << ": " << got->ec.message();
    EXPECT_EQ(got->text, c.text) << c.name;
    EXPECT_EQ(got->past_cap, c.past_cap) << c.name;
    EXPECT_LE(got->bytes, c.most_read) << c.name;
    const bool whole = c.text && !c.past_cap;
    EXPECT_EQ(got->data.size(), whole ? kCap : 0) << c.name;
    if (!whole) continue;
    std::optional<Message> next;
    io.restart();
    asio::co_spawn(io, read_stopping(&conn.server, &next), asio::detached);
    io.run();
    ASSERT_TRUE(next) << c.name;
    EXPECT_EQ(next->data, "after") << c.name;
  }
}

// With one place for larger messages: a client that sends part of one and stops holds it until the
// room's time runs out and its connection is closed; another's larger message then goes through.
TEST(WsMessage, AClientThatStopsHalfwayGivesItsPlaceBackInTime) {
  asio::io_context io;
  MessageRoom room(64 * 1024, 1, std::chrono::milliseconds(300));
  Connection stops(io), whole(io);
  const std::string big = frame(0x1, true, std::string(512 * 1024, 'x'));
  stops.send(big.substr(0, 200 * 1024));
  std::optional<Outcome> a, b;
  const auto began = std::chrono::steady_clock::now();
  asio::co_spawn(io, read_into(&stops.server, &room, &a), asio::detached);
  // The first takes the place before the second asks.
  io.run_for(std::chrono::milliseconds(100));
  whole.send(big);
  asio::co_spawn(io, read_into(&whole.server, &room, &b), asio::detached);
  io.run();
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(a->message.ec) << "the stalled client's connection was closed";
  EXPECT_FALSE(b->message.ec) << b->message.ec.message();
  EXPECT_EQ(b->message.data.size(), 512u * 1024);
  EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(300));
}

// With one place: the rest of a refused message is read only while it holds the place, so another
// client's refused message waits, unread, until the first has ended; and a client that stops
// after passing the cap loses the place within the room's time of passing it.
TEST(WsMessage, TheRestOfARefusedMessageIsReadOnlyWithAPlace) {
  const std::string big = frame(0x1, true, std::string(kCap + 2 * 1024 * 1024, 'x'));
  {
    asio::io_context io;
    MessageRoom room(64 * 1024, 1, std::chrono::seconds(30));
    Connection first(io), second(io);
    std::optional<Outcome> a, b;
    first.send(big.substr(0, kCap + 1024 * 1024));
    asio::co_spawn(io, read_into(&first.server, &room, &a), asio::detached);
    io.run_for(std::chrono::milliseconds(300));
    second.send(big);
    asio::co_spawn(io, read_into(&second.server, &room, &b), asio::detached);
    io.run_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(a) << "the first message is not whole";
    EXPECT_FALSE(b) << "the second was read while the first held the place";
    first.sender.join();
    first.send(big.substr(kCap + 1024 * 1024));
    io.run_for(std::chrono::seconds(10));
    ASSERT_TRUE(a && b);
    EXPECT_FALSE(a->message.ec) << a->message.ec.message();
    EXPECT_FALSE(b->message.ec) << b->message.ec.message();
    EXPECT_TRUE(a->message.past_cap && b->message.past_cap);
    EXPECT_EQ(b->shown, big.size() - 14);
  }
  {
    asio::io_context io;
    MessageRoom room(64 * 1024, 1, std::chrono::milliseconds(300));
    Connection stops(io);
    std::optional<Outcome> a;
    stops.send(big.substr(0, kCap + 1024 * 1024));
    const auto began = std::chrono::steady_clock::now();
    asio::co_spawn(io, read_into(&stops.server, &room, &a), asio::detached);
    io.run_for(std::chrono::seconds(10));
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->message.ec) << "the stalled client's connection was closed";
    EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(300));
    EXPECT_EQ(room.places().available_permits(), 1u) << "its place was given back";
  }
}

}  // namespace
