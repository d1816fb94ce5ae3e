// The listener and HTTP sessions of the local API against clients that hold connections: request
// heads that come late, grow too long or are no HTTP at all, bodies that never come, kept-alive
// connections gone quiet, replies the client does not take (and the kernel memory they pin),
// pipelined requests, and the cap on connections held at once. Time limits are shortened so the
// waits stay short.
// Only programs of the recorder's own user are served: a connection from another user's socket
// (uid 65534) gets nothing, whatever it asks and with the valid token, and its request is never
// read; this user's connections, made the same way, are answered.
#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>
#include <gmock/gmock.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "api_support.h"
#include "stalled_client.h"
#include "support/other_user_request.h"
#include "support/peer_close.h"

namespace ovist_recorder::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ovist_runtime::testing::closed_within;
using ovist_runtime::testing::OtherUserRequest;

constexpr std::string_view kHealth = "GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
constexpr std::string_view kHealthThenClose = "GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
// A head that announces a body.
constexpr std::string_view kHealthWithBody = "GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n";

// Sends `bytes` on `s` from another thread, so that the test can read the reply while the server
// has stopped reading part way (the send would otherwise wait on the kernel's buffers); at its end
// the socket is shut and the sender joined.
class SentAside {
 public:
  SentAside(tcp::socket& s, const std::string& bytes)
      : s_(s), sender_([fd = s.native_handle(), &bytes] {
          for (std::size_t at = 0; at < bytes.size();) {
            const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            if (n <= 0) break;
            at += static_cast<std::size_t>(n);
          }
        }) {}
  SentAside(const SentAside&) = delete;
  SentAside& operator=(const SentAside&) = delete;
  ~SentAside() {
    beast::error_code ignored;
    s_.shutdown(tcp::socket::shutdown_both, ignored);
    sender_.join();
  }

 private:
  tcp::socket& s_;
  std::thread sender_;
};

// One response read from `s`, with the error that ended the reading.
std::pair<http::response<http::string_body>, beast::error_code> read_reply(tcp::socket& s) {
  beast::flat_buffer buf;
  http::response<http::string_body> res;
  beast::error_code ec;
  http::read(s, buf, res, ec);
  return {std::move(res), ec};
}

// The kernel's TCP memory in bytes: the "mem" figure of /proc/net/sockstat's TCP line, in pages.
std::optional<std::uint64_t> tcp_memory_bytes() {
  std::ifstream sockstat("/proc/net/sockstat");
  for (std::string line; std::getline(sockstat, line);) {
    if (!line.starts_with("TCP:")) continue;
    std::istringstream fields(line.substr(4));
    for (std::string name, value; fields >> name >> value;)
      if (name == "mem") return std::stoull(value) * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  }
  return std::nullopt;
}

// Raises this process's open-file limit to its hard limit and returns it.
rlim_t raise_file_limit() {
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &files);
  return files.rlim_cur;
}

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
  // The status of one health request on a new connection that the server closes after its reply
  // (and so leaves the registry); 0 when no reply came within `within`.
  unsigned health_then_close(std::chrono::milliseconds within) {
    auto s = open();
    asio::write(s, asio::buffer(kHealthThenClose));
    pollfd p{s.native_handle(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(within.count())) <= 0) return 0;
    beast::flat_buffer buf;
    http::response<http::string_body> res;
    beast::error_code ec;
    http::read(s, buf, res, ec);
    if (ec) return 0;
    (void)closed_within(s.native_handle(), 5s);
    // Its session leaves the registry just after it closes the socket.
    std::this_thread::sleep_for(100ms);
    return res.result_int();
  }
  std::string file_request(const pl::Clip& clip) const {
    return "GET " + with_token("/v1/clips/" + clip.id.to_string() + "/file") + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  }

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

  // A head past its size is told so, and its connection closes; so is one far past it, whose
  // client is still sending when the answer goes, and one that comes after a kept-alive request.
  struct Case {
    std::size_t header_bytes;
    bool after_a_request;
    unsigned status;
  };
  for (const Case c : {Case{15 * 1024, false, 200}, Case{17 * 1024, false, 431}, Case{1024 * 1024, false, 431},
                       Case{17 * 1024, true, 431}}) {
    auto s = open();
    if (c.after_a_request) {
      ASSERT_EQ(exchange(s, kHealth).result_int(), 200u);
    }
    const std::string request = "GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: " + std::string(c.header_bytes, 'p') + "\r\n\r\n";
    // The server stops reading well before a megabyte.
    const SentAside sending(s, request);
    const auto [res, ec] = read_reply(s);
    EXPECT_FALSE(ec) << c.header_bytes << " bytes of header: " << ec.message();
    EXPECT_EQ(res.result_int(), c.status) << c.header_bytes << " bytes of header";
    if (c.status == 431) {
      EXPECT_EQ(res.body(), "request head is longer than 16384 bytes");
      EXPECT_FALSE(res.keep_alive());
      EXPECT_TRUE(closed_within(s.native_handle(), 5s)) << c.header_bytes << " bytes of header";
    }
  }

  // A head that is no HTTP request is told so, with the parser's reason, and its connection
  // closes; also when it comes after a kept-alive request.
  struct Malformed {
    std::string_view head;
    std::string_view reason;
  };
  for (const bool after_a_request : {false, true}) {
    for (const Malformed c : {Malformed{"G(T /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "bad method"},
                              Malformed{"GET /v1/health HTTP/9.1\r\nHost: 127.0.0.1\r\n\r\n", "bad version"},
                              Malformed{"GET /v1/health HTTP/1.1\r\nHost 127.0.0.1\r\n\r\n", "bad field"},
                              Malformed{"GET /v1/health HTTP/1.1\r\nContent-Length: ten\r\n\r\n", "bad Content-Length"},
                              Malformed{"GET /v1/health HTTP/1.1\nHost: 127.0.0.1\n\n", "bad version"}}) {
      SCOPED_TRACE(::testing::Message() << c.head << (after_a_request ? " after a request" : ""));
      auto s = open();
      if (after_a_request) {
        ASSERT_EQ(exchange(s, kHealth).result_int(), 200u);
      }
      const auto res = exchange(s, c.head);
      EXPECT_EQ(res.result_int(), 400u);
      EXPECT_EQ(res.body(), "malformed request head: " + std::string(c.reason));
      EXPECT_FALSE(res.keep_alive());
      EXPECT_TRUE(closed_within(s.native_handle(), 5s));
    }
  }
}

// A body the head announces has its own time from the head's end, much shorter here than the
// head's; one that comes in time is answered.
TEST_F(ServerLimitsTest, ABodyMustArriveWithinItsOwnTimeOfTheHeadsEnd) {
  limits_.head_timeout = 3s;
  limits_.body_timeout = 300ms;
  start();

  auto waiting = open();
  asio::write(waiting, asio::buffer(kHealthWithBody));
  const auto closed = closed_within(waiting.native_handle(), 5s);
  ASSERT_TRUE(closed) << "a head whose body never comes is kept";
  EXPECT_GE(*closed, 250ms);
  EXPECT_LT(*closed, 2s) << "by the head's time, not the body's";

  auto whole = open();
  asio::write(whole, asio::buffer(kHealthWithBody));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(exchange(whole, std::string(100, 'b')).result_int(), 200u) << "a body that comes in time";

  // A body past its size is told so, and its connection closes: one the head announces, whether
  // its bytes follow or not (a client still sending a megabyte when the answer goes), also after
  // a kept-alive request, and a chunked one that grows past it. One at the size is answered.
  struct Case {
    std::string name;
    std::string request;
    bool after_a_request;
    unsigned status;
  };
  const auto with_length = [](std::size_t length, std::size_t sent) {
    return "GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n" +
           std::string(sent, 'b');
  };
  const std::string chunk(70 * 1024, 'c');
  const std::string chunked = "GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n" +
                              fmt::format("{:x}\r\n", chunk.size()) + chunk + "\r\n0\r\n\r\n";
  for (const auto& c : std::vector<Case>{{"at the size", with_length(64 * 1024, 64 * 1024), false, 200},
                                         {"announced past it", with_length(64 * 1024 + 1, 0), false, 413},
                                         {"a megabyte sent", with_length(1024 * 1024, 1024 * 1024), false, 413},
                                         {"after a request", with_length(64 * 1024 + 1, 0), true, 413},
                                         {"chunked", chunked, false, 413}}) {
    SCOPED_TRACE(c.name);
    auto s = open();
    if (c.after_a_request) {
      ASSERT_EQ(exchange(s, kHealth).result_int(), 200u);
    }
    // The server stops reading once the body is past its size.
    const SentAside sending(s, c.request);
    const auto [res, ec] = read_reply(s);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_EQ(res.result_int(), c.status);
    if (c.status == 413) {
      EXPECT_EQ(res.body(), "request body is larger than 65536 bytes");
      EXPECT_FALSE(res.keep_alive());
      EXPECT_TRUE(closed_within(s.native_handle(), 5s));
    }
  }
}

// A connection whose head has come but not its body waits for its request like a silent one: at
// the cap a new client takes the place of the oldest such.
TEST_F(ServerLimitsTest, AtTheCapANewClientTakesThePlaceOfTheOldestHeadWaitingForItsBody) {
  limits_.max_connections = 3;
  start();
  std::vector<tcp::socket> heads;
  for (int i = 0; i < 3; ++i) {
    heads.push_back(open());
    asio::write(heads.back(), asio::buffer(kHealthWithBody));
  }
  // Their heads read before the newcomer comes.
  std::this_thread::sleep_for(200ms);

  EXPECT_EQ(health_then_close(5s), 200u) << "answered while every place is held by a head waiting for its body";
  EXPECT_TRUE(closed_within(heads[0].native_handle(), 2s)) << "the oldest made room";
  EXPECT_TRUE(still_open(heads[1]));
  EXPECT_TRUE(still_open(heads[2]));
  heads.push_back(open());
  asio::write(heads.back(), asio::buffer(kHealthWithBody));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(health_then_close(5s), 200u);
  EXPECT_TRUE(closed_within(heads[1].native_handle(), 2s)) << "then the next oldest";
  EXPECT_TRUE(still_open(heads[2]));
  EXPECT_TRUE(still_open(heads[3]));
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
  ASSERT_GE(raise_file_limit(), 1200u) << "two ends of 512 connections in this process";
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

// A reply the client stops taking ends its connection once the socket has taken none of it for
// the stall time: a large file whose reader pauses, and pipelined requests whose replies are never
// read.
TEST_F(ServerLimitsTest, AReplyTheClientStopsTakingEndsItsConnectionAtTheStallTime) {
  limits_.write_stall = 300ms;
  constexpr std::size_t kBytes = 32u << 20;
  const auto clip = add_clip_with_file(std::string(kBytes, 'v'));
  start();

  tcp::socket reader(io_);
  reader.open(tcp::v4());
  reader.set_option(asio::socket_base::receive_buffer_size(4096));
  reader.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port_));
  asio::write(reader, asio::buffer(file_request(clip)));
  http::response_parser<http::string_body> parser;
  parser.body_limit(64u << 20);
  beast::flat_buffer buf;
  http::read_header(reader, buf, parser);
  std::this_thread::sleep_for(2s);
  beast::error_code ec;
  http::read(reader, buf, parser, ec);
  EXPECT_TRUE(ec) << "read on after a pause of several stall times, the file came whole";
  EXPECT_LT(parser.get().body().size(), kBytes);

  StalledClient deaf(port_);
  ASSERT_TRUE(deaf.connected());
  (void)pipeline(std::span(&deaf, 1), kHealth, 20'000, 500ms);
  EXPECT_TRUE(deaf.ended_within(10s)) << "a connection whose replies are never read stays open";
}

// Each byte the client takes counts: a large file read slowly, with the recorder's socket full
// all along and the download lasting many stall times, comes whole.
TEST_F(ServerLimitsTest, ALargeFileReadSlowlyIsNotCut) {
  limits_.write_stall = 500ms;
  // Many times what the recorder's socket holds, so its writes wait for room.
  constexpr std::size_t kBytes = 8u << 20;
  const auto clip = add_clip_with_file(std::string(kBytes, 'v'));
  start();

  tcp::socket s(io_);
  s.open(tcp::v4());
  s.set_option(asio::socket_base::receive_buffer_size(512 << 10));
  s.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port_));
  asio::write(s, asio::buffer(file_request(clip)));
  http::response_parser<http::empty_body> parser;
  beast::flat_buffer buf;
  http::read_header(s, buf, parser);
  ASSERT_EQ(parser.content_length().value_or(0), kBytes);
  // At most 64 KiB a read, a read every 50 ms: at most 1.3 MB a second, so that a write of the
  // recorder's may wait for room for longer than the stall time while the client reads.
  std::size_t got = buf.size();
  std::vector<char> chunk(64u << 10);
  const auto from = std::chrono::steady_clock::now();
  while (got < kBytes) {
    ASSERT_LT(std::chrono::steady_clock::now() - from, 60s) << got << " bytes read";
    std::this_thread::sleep_for(50ms);
    const auto n = ::recv(s.native_handle(), chunk.data(), chunk.size(), 0);
    ASSERT_GT(n, 0) << "the connection ended after " << got << " bytes";
    got += static_cast<std::size_t>(n);
  }
  EXPECT_EQ(got, kBytes);
  EXPECT_GT(std::chrono::steady_clock::now() - from, 3 * limits_.write_stall) << "the download was not slow";
}

// Clients that ask for a large file and never read pin at most the bounded send buffer each (and
// their own receive buffer): 520 of them some 200 MB of the kernel's memory, where the send
// buffer's autotuning on loopback would let each pin some 4 MB (1.7 GB in all, past the kernel's
// memory-pressure mark on a 24 GB machine). Read from the kernel's count, which the sockets of the
// tests running beside this one share (they added 140 MB once): the bound leaves them room.
TEST_F(ServerLimitsTest, ClientsThatNeverReadLargeRepliesPinLittleKernelMemory) {
  constexpr std::size_t kReaders = 520;
  ASSERT_GE(raise_file_limit(), 2 * kReaders + 100) << "two ends of every connection in this process";
  limits_.max_connections = kReaders + 80;
  // More than any socket holds, so that every reply stays unfinished.
  const auto clip = add_clip_with_file(std::string(16u << 20, 'v'));
  start();
  const std::string request = file_request(clip);

  const auto before = tcp_memory_bytes();
  ASSERT_TRUE(before) << "no TCP line in /proc/net/sockstat";
  std::vector<tcp::socket> readers;
  readers.reserve(kReaders);
  for (std::size_t i = 0; i < kReaders; ++i) {
    readers.push_back(open());
    asio::write(readers.back(), asio::buffer(request));
  }
  // Until the replies have filled the sockets: nothing more reaches the readers for half a
  // second (well before the stall time).
  const auto arrived = [&] {
    std::uint64_t total = 0;
    std::size_t began = 0;
    for (auto& r : readers) {
      int n = 0;
      ::ioctl(r.native_handle(), FIONREAD, &n);
      total += static_cast<std::uint64_t>(std::max(n, 0));
      began += n > 0 ? 1 : 0;
    }
    return std::pair{total, began};
  };
  auto seen = arrived();
  const auto until = std::chrono::steady_clock::now() + 8s;
  for (auto last = std::chrono::steady_clock::now(); std::chrono::steady_clock::now() - last < 500ms;) {
    ASSERT_LT(std::chrono::steady_clock::now(), until) << seen.second << " replies began, still arriving";
    std::this_thread::sleep_for(50ms);
    if (const auto now = arrived(); now != seen) {
      seen = now;
      last = std::chrono::steady_clock::now();
    }
  }
  EXPECT_EQ(seen.second, kReaders) << "every reply began";
  const auto after = tcp_memory_bytes().value_or(0);
  const auto grown = after > *before ? after - *before : 0;
  EXPECT_LE(grown, std::uint64_t{640} << 20) << "MB pinned: " << grown / 1024 / 1024;
}

// At the cap a new client takes the place of a connection waiting for a request first, else of the
// one whose reply has waited longest for the client to take a byte.
TEST_F(ServerLimitsTest, AtTheCapAStalledReplyMakesRoomOldestStallFirstAfterTheIdleOnes) {
  limits_.max_connections = 3;
  start();
  std::vector<StalledClient> stalled;
  // Stalled once the recorder has answered some of its requests and then takes no more: a session
  // that has not started yet (on a loaded machine) takes none either, and waits for a request.
  const auto stall_one = [&] {
    stalled.emplace_back(port_);
    auto& client = stalled.back();
    ASSERT_TRUE(client.connected());
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (client.send_some(kHealth, 20'000), client.unread() == 0) {
      ASSERT_LT(std::chrono::steady_clock::now(), until) << "no reply came";
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(pipeline(std::span(&client, 1), kHealth, 20'000, 500ms)) << "its requests kept being read";
    // A loaded machine can leave a server that is only slow unread for that long: stalled once
    // what it holds for the client no longer grows.
    ASSERT_TRUE(server_write_waits(client, port_, 500ms)) << "its replies kept coming";
  };
  stalled.reserve(4);
  stall_one();
  stall_one();
  auto silent = open();

  EXPECT_EQ(health_then_close(5s), 200u);
  EXPECT_TRUE(closed_within(silent.native_handle(), 2s)) << "the connection waiting for its request made room";
  EXPECT_FALSE(stalled[0].ended_within(0ms));
  EXPECT_FALSE(stalled[1].ended_within(0ms));

  stall_one();
  EXPECT_EQ(health_then_close(5s), 200u) << "answered while every place is held by a stalled reply";
  EXPECT_TRUE(stalled[0].ended_within(2s)) << "the oldest stall made room";
  EXPECT_FALSE(stalled[1].ended_within(0ms));
  EXPECT_FALSE(stalled[2].ended_within(0ms));

  stall_one();
  EXPECT_EQ(health_then_close(5s), 200u);
  EXPECT_TRUE(stalled[1].ended_within(2s)) << "then the next oldest";
  EXPECT_FALSE(stalled[2].ended_within(0ms));
  EXPECT_FALSE(stalled[3].ended_within(0ms));
}

// Pipelined requests are read one reply at a time: a client that sends and never reads is held
// back by its own connection, not buffered in the recorder, and once it reads, every request it
// sent is answered.
TEST_F(ServerLimitsTest, PipelinedRequestsAreReadOnlyAsTheReplyBeforeIsWritten) {
  start();
  StalledClient deaf(port_);
  ASSERT_TRUE(deaf.connected());
  constexpr std::size_t kRequests = 1'500'000;  // some 68 MB
  ASSERT_TRUE(pipeline(std::span(&deaf, 1), kHealth, kRequests, 500ms));
  EXPECT_LT(deaf.sent(), 16u << 20) << "bytes of " << kRequests << " pipelined requests taken";

  // Read every reply; the server ends the connection at the cut-off last request.
  ::shutdown(deaf.fd(), SHUT_WR);
  const int flags = ::fcntl(deaf.fd(), F_GETFL);
  ::fcntl(deaf.fd(), F_SETFL, flags & ~O_NONBLOCK);
  const timeval limit{10, 0};
  ::setsockopt(deaf.fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string replies;
  char chunk[65536];
  for (ssize_t n; (n = ::recv(deaf.fd(), chunk, sizeof chunk, 0)) > 0;) replies.append(chunk, static_cast<std::size_t>(n));
  std::size_t answered = 0;
  for (auto at = replies.find("HTTP/1.1 200 OK\r\n"); at != std::string::npos; at = replies.find("HTTP/1.1 200 OK\r\n", at + 1))
    ++answered;
  EXPECT_EQ(answered, deaf.sent() / kHealth.size());
}

// The client of OtherUserRequest in this process, as this user.
class PreQueuedRequest {
 public:
  PreQueuedRequest(std::uint16_t port, const std::string& request) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return;
    if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return;
    const auto until = std::chrono::steady_clock::now() + 30s;
    int unacknowledged = 0;
    while (::ioctl(fd_, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged > 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(5ms);
    const timeval wait{60, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  }
  ~PreQueuedRequest() { ::close(fd_); }
  std::string outcome() {
    char buffer[65536];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n > 0) {
      const std::string_view got(buffer, static_cast<std::size_t>(n));
      return "answered " + std::string(got.substr(0, got.find("\r\n")));
    }
    if (n == 0) return "closed";
    return errno == ECONNRESET ? "reset" : "failed " + std::to_string(errno);
  }

 private:
  int fd_ = -1;
};

// Each request waits whole in the connection before the server accepts it: one the server reads
// before it closes the connection ends it plainly, one it closes unread resets it.
TEST_F(ApiServerTest, AnotherUsersRequestsAreClosedUnreadWhileThisUsersAreAnswered) {
  const auto clip = add_clip_with_file("clip bytes");
  const std::string host = "Host: 127.0.0.1\r\n";
  struct Case {
    const char* name;
    std::string request;
    std::string answer;  // to this user
  };
  const Case cases[] = {
      {"the WebSocket",
       "GET " + with_token("/v1/ws") + " HTTP/1.1\r\n" + host +
           "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
           "Sec-WebSocket-Version: 13\r\n\r\n",
       "answered HTTP/1.1 101 Switching Protocols"},
      {"a clip's file, the token in the query",
       "GET " + with_token("/v1/clips/" + clip.id.to_string() + "/file") + " HTTP/1.1\r\n" + host + "\r\n",
       "answered HTTP/1.1 200 OK"},
      {"a clip's file, the token in its header",
       "GET /v1/clips/" + clip.id.to_string() + "/file HTTP/1.1\r\n" + host + "Authorization: Bearer " + token_ +
           "\r\n\r\n",
       "answered HTTP/1.1 200 OK"},
      {"the health route", "GET /v1/health HTTP/1.1\r\n" + host + "\r\n", "answered HTTP/1.1 200 OK"},
  };
  CapturedLog log;
  std::vector<std::unique_ptr<OtherUserRequest>> others;
  std::vector<std::unique_ptr<PreQueuedRequest>> own;
  std::string unavailable;
  before_serving_ = [&] {
    for (const auto& c : cases) {
      others.push_back(std::make_unique<OtherUserRequest>(port_, c.request));
      if (!others.back()->unavailable().empty()) unavailable = others.back()->unavailable();
      own.push_back(std::make_unique<PreQueuedRequest>(port_, c.request));
    }
  };
  start();
  if (!unavailable.empty()) GTEST_SKIP() << unavailable;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(others[i]->outcome(), "reset");
    EXPECT_EQ(own[i]->outcome(), cases[i].answer);
  }

  // Once the server runs, a connection of theirs gets no answer either.
  const OtherUserRequest late(port_, cases[0].request);
  const auto late_outcome = late.outcome();
  EXPECT_TRUE(late_outcome == "reset" || late_outcome == "closed") << late_outcome;

  const auto refused = log.matching({"refused a connection from a program of another user", "uid=65534"});
  EXPECT_FALSE(refused.empty());
  for (const auto& line : log.lines()) EXPECT_EQ(line.find(token_), std::string::npos) << line;
  // This user's page still connects.
  EXPECT_EQ(connect_ws()->read().substr(0, 1), "{");
}

}  // namespace
}  // namespace ovist_recorder::testing
