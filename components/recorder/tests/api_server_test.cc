// The listener and HTTP sessions of the local API against clients that hold connections: request
// heads that come late or grow too long, kept-alive connections gone quiet, and the cap on
// connections held at once. Time limits are shortened so the waits stay short.
#include <sys/resource.h>

#include <gmock/gmock.h>

#include <thread>

#include "api_support.h"
#include "support/peer_close.h"

namespace ovist_recorder::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ovist_runtime::testing::closed_within;

constexpr std::string_view kHealth = "GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

class ServerLimitsTest : public ApiServerTest {
 protected:
  tcp::socket open() {
    tcp::socket s(io_);
    s.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port_));
    return s;
  }
  // One request on `s` and its reply.
  static http::response<http::string_body> exchange(tcp::socket& s, std::string_view request) {
    asio::write(s, asio::buffer(request));
    beast::flat_buffer buf;
    http::response<http::string_body> res;
    http::read(s, buf, res);
    return res;
  }
  // The health reply on a new connection, or none when it does not come within `within`.
  std::optional<unsigned> health_within(std::chrono::milliseconds within) {
    auto s = open();
    asio::write(s, asio::buffer(kHealth));
    pollfd p{s.native_handle(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(within.count())) <= 0) return std::nullopt;
    beast::flat_buffer buf;
    http::response<http::string_body> res;
    beast::error_code ec;
    http::read(s, buf, res, ec);
    if (ec) return std::nullopt;
    return res.result_int();
  }
  static bool still_open(tcp::socket& s) { return !closed_within(s.native_handle(), 0ms); }

  asio::io_context io_;
};

TEST_F(ServerLimitsTest, ARequestHeadMustArriveInTimeAndWithinItsSize) {
  limits_.head_timeout = 300ms;
  start();

  auto silent = open();
  const auto unused = closed_within(silent.native_handle(), 5s);
  ASSERT_TRUE(unused) << "a connection that sends nothing is closed";
  EXPECT_GE(*unused, 250ms);

  // Sending a byte now and then does not extend the time a head may take.
  auto trickle = open();
  std::optional<std::chrono::steady_clock::duration> trickled;
  const std::string head = "GET /v1/health HTTP/1.1\r\nX-Slow: ";
  for (std::size_t i = 0; i < 60 && !trickled; ++i) {
    beast::error_code ec;
    asio::write(trickle, asio::buffer(i < head.size() ? head.substr(i, 1) : std::string("a")), ec);
    if (ec) break;
    trickled = closed_within(trickle.native_handle(), 100ms);
  }
  EXPECT_TRUE(trickled || !still_open(trickle)) << "a head sent a byte at a time is closed at the head time";

  struct Case {
    std::size_t header_bytes;
    bool answered;
  };
  for (const Case c : {Case{15 * 1024, true}, Case{17 * 1024, false}}) {
    auto s = open();
    const std::string request = "GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: " + std::string(c.header_bytes, 'p') + "\r\n\r\n";
    beast::error_code ec;
    asio::write(s, asio::buffer(request), ec);
    beast::flat_buffer buf;
    http::response<http::string_body> res;
    http::read(s, buf, res, ec);
    EXPECT_EQ(!ec && res.result_int() == 200, c.answered) << c.header_bytes << " bytes of header";
  }
}

TEST_F(ServerLimitsTest, AKeptConnectionIsClosedWhenQuietAfterItsReplyButNotWhileInUse) {
  limits_.head_timeout = 300ms;
  limits_.keep_alive_idle = 500ms;
  start();

  // Requests closer together than either limit keep the connection for longer than both.
  auto busy = open();
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(exchange(busy, kHealth).result_int(), 200u) << "request " << i;
    std::this_thread::sleep_for(150ms);
  }
  const auto quiet = closed_within(busy.native_handle(), 5s);
  ASSERT_TRUE(quiet) << "quiet after its last reply, the connection is closed";
  // 150 ms of the quiet have passed already: 350 ms are left of the idle time, 150 ms of the head time.
  EXPECT_GE(*quiet, 250ms) << "by the idle time, which is longer than the head time";
}

TEST_F(ServerLimitsTest, NoLimitTouchesAReplyBeingWrittenOrAQuietWebSocket) {
  limits_.head_timeout = 200ms;
  limits_.keep_alive_idle = 200ms;
  const auto clip = add_clip_with_file(std::string(32u << 20, 'v'));
  start();

  // A client that stops reading a large reply for longer than the limits still gets all of it.
  auto s = open();
  const std::string request = "GET " + with_token("/v1/clips/" + clip.id.to_string() + "/file") +
                              " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  asio::write(s, asio::buffer(request));
  http::response_parser<http::string_body> parser;
  parser.body_limit(64u << 20);
  beast::flat_buffer buf;
  http::read_header(s, buf, parser);
  std::this_thread::sleep_for(1s);
  beast::error_code ec;
  http::read(s, buf, parser, ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(parser.get().body().size(), 32u << 20);

  auto ws = connect_ws();
  (void)ws->read();
  std::this_thread::sleep_for(1s);
  ws->send(R"({"id":1,"command":{"type":"getStatus"}})");
  EXPECT_THAT(ws->read(), HasSubstr(R"({"type":"response","id":1,)"));
}

// Busy connections (WebSockets) are never closed to make room: a connection over the cap is
// closed unread, and the refusals are logged once a second at most with their count.
TEST_F(ServerLimitsTest, OverTheCapWithEveryConnectionBusyANewOneIsClosedUnread) {
  limits_.max_connections = 3;
  start();
  CapturedLog logs("debug");
  std::vector<std::unique_ptr<WsClient>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(connect_ws());
    (void)held.back()->read();
  }
  constexpr int kRefused = 6;
  for (int i = 0; i < kRefused; ++i) {
    auto s = open();
    beast::error_code ec;
    asio::write(s, asio::buffer(kHealth), ec);
    beast::flat_buffer buf;
    http::response<http::string_body> res;
    http::read(s, buf, res, ec);
    EXPECT_TRUE(ec) << "connection " << i << " over the cap got a reply";
  }
  held[0]->send(R"({"id":2,"command":{"type":"getStatus"}})");
  EXPECT_THAT(held[0]->read(), HasSubstr(R"({"type":"response","id":2,)"));

  std::this_thread::sleep_for(1100ms);
  {
    auto last = open();
    (void)closed_within(last.native_handle(), 5s);
  }
  const auto lines = logs.with("connection limit reached");
  ASSERT_FALSE(lines.empty());
  EXPECT_LT(lines.size(), static_cast<std::size_t>(kRefused + 1)) << "refusals in the same second share a line";
  int refused = 0;
  for (const auto& line : lines) {
    EXPECT_THAT(line, HasSubstr("DEBUG ovist_recorder::api: connection limit reached limit=3 refused="));
    refused += std::stoi(line.substr(line.find("refused=") + 8));
  }
  EXPECT_EQ(refused, kRefused + 1);
}

// Silent connections hold the cap, yet a new client is answered: it takes the place of the
// oldest one that is still waiting for its request.
TEST_F(ServerLimitsTest, AtTheCapANewClientTakesThePlaceOfTheOldestSilentOne) {
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &files);
  ASSERT_GE(files.rlim_cur, 1200u) << "two ends of 512 connections in this process";
  start();
  ASSERT_EQ(limits_.max_connections, 512u);
  std::vector<tcp::socket> silent;
  for (int i = 0; i < 512; ++i) silent.push_back(open());
  auto ws = connect_ws();  // a WebSocket takes a place too, and keeps it
  (void)ws->read();

  EXPECT_EQ(health_within(1s), 200u) << "answered within a second while 512 are held";
  EXPECT_TRUE(closed_within(silent[0].native_handle(), 2s)) << "the oldest made room for the WebSocket";
  EXPECT_TRUE(closed_within(silent[1].native_handle(), 2s)) << "the next oldest made room for the new client";
  int closed = 0;
  for (std::size_t i = 2; i < silent.size(); ++i) closed += still_open(silent[i]) ? 0 : 1;
  EXPECT_EQ(closed, 0);
  ws->send(R"({"id":3,"command":{"type":"getStatus"}})");
  EXPECT_THAT(ws->read(), HasSubstr(R"({"type":"response","id":3,)"));
}

}  // namespace
}  // namespace ovist_recorder::testing
