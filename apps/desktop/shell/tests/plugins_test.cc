#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <array>
#include <condition_variable>
#include <cstdlib>
#include <thread>

#include "framework/base64.h"
#include "plugins/http.h"
#include "plugins/websocket.h"
#include "runtime/time.h"
#include "support/cloud_stand_in.h"
#include "support/loopback.h"
#include "support/replies.h"
#include "support/update_feed.h"

namespace ovist_desktop::plugins {
namespace {

using testing::CapturedReply;
using testing::page_call;
using testing::wait_reply;

// The runtime is a member, so it outlives the plug-ins that the test bodies make on it as locals.
struct PluginTest : ::testing::Test {
  ovist_runtime::Runtime rt{ovist_runtime::RuntimeOptions{2, 4}};
  // Sends one command and blocks until its reply is in. The name is passed twice, bare to the
  // plug-in and as plugin:x|name in the call, and the second form is what argument errors quote.
  std::string call(auto& plugin, std::string_view name, std::string_view args, const std::vector<std::string>& scopes) {
    auto sink = std::make_shared<CapturedReply>();
    const std::string command = std::string(name);
    plugin.handle(name, page_call("main", "plugin:x|" + command, args), scopes, framework::Reply(sink));
    return wait_reply(sink);
  }
};

TEST_F(PluginTest, HttpReachesTheCloudWithTheBearerTokenAndNothingElse) {
  testing::CloudStandIn cloud;
  cloud.accept_token("tok");
  HttpPlugin http(rt, cloud::HttpOptions{"ovist-desktop/0.1.2"});
  const std::vector<std::string> scopes{cloud.origin() + "/*"};
  const std::string url = cloud.origin() + "/v1/devices/pairing-codes";
  const std::string id = call(http, "fetch",
                              R"({"method":"POST","url":")" + url + R"(","headers":[["authorization","Bearer tok"],["content-type","application/json"]],"body":")" +
                                  framework::base64("{}") + R"("})",
                              scopes);
  ASSERT_EQ(id, R"({"ok":1})");
  const std::string head = call(http, "fetch_send", R"({"id":1})", scopes);
  EXPECT_TRUE(head.starts_with(R"({"ok":{"status":200,"headers":[)")) << head;
  EXPECT_NE(head.find(R"(["content-type","application/json"])"), std::string::npos) << head;
  EXPECT_TRUE(head.ends_with(R"("url":")" + url + R"("}})")) << head;
  const std::string chunk = call(http, "fetch_read_body", R"({"id":1})", scopes);
  EXPECT_EQ(chunk, R"({"ok":")" + framework::base64(R"({"code":"PAIR-1234","expiresAt":1900000000000})") + R"("})");
  EXPECT_EQ(call(http, "fetch_read_body", R"({"id":1})", scopes), R"({"ok":null})");
  ASSERT_FALSE(cloud.seen().empty());
  EXPECT_EQ(cloud.seen().back().authorization, "Bearer tok");

  // The last URL glues a name to the allowed origin without a slash, so it begins with the same
  // text; a check that compared only that much would let it through.
  for (const std::string& elsewhere : std::vector<std::string>{"https://elsewhere.example/v1/me", "file:///etc/passwd", cloud.origin() + "evil.example/x"})
    EXPECT_EQ(call(http, "fetch", R"({"method":"GET","url":")" + elsewhere + R"(","headers":[],"body":null})", scopes),
              R"({"err":"url not allowed on the configured scope: )" + elsewhere + R"("})");
  EXPECT_EQ(call(http, "fetch", R"({"method":"GET","url":")" + url + R"(","headers":[["x"]],"body":null})", scopes),
            R"({"err":"invalid args `headers` for command `plugin:x|fetch`: a header is a [name, value] pair"})");
}

TEST_F(PluginTest, ACancelledFetchIsGone) {
  testing::CloudStandIn cloud;
  HttpPlugin http(rt, cloud::HttpOptions{"ua"});
  const std::vector<std::string> scopes{cloud.origin() + "/*"};
  ASSERT_EQ(call(http, "fetch", R"({"method":"GET","url":")" + cloud.origin() + R"(/v1/me","headers":[],"body":null})", scopes), R"({"ok":1})");
  EXPECT_EQ(call(http, "fetch_cancel", R"({"id":1})", scopes), R"({"ok":null})");
  EXPECT_EQ(call(http, "fetch_send", R"({"id":1})", scopes), R"({"err":"the request was cancelled or never made"})");
}

// The bytes of a fetch_read_body reply ({"ok":"base64"}); none for {"ok":null} or a failure.
std::optional<std::string> chunk_of(const std::string& reply) {
  constexpr std::string_view kStart = R"({"ok":")";
  if (!reply.starts_with(kStart) || !reply.ends_with("\"}")) return std::nullopt;
  // Cuts the 7 characters in front and the 2 behind: {"ok":"e30="} has 13, which leaves the 4 of
  // e30=, the bytes {}.
  return framework::from_base64(std::string_view(reply).substr(kStart.size(), reply.size() - kStart.size() - 2));
}

// The speed test's download of 25 MiB at 200 Mbit/s: the head comes before the body; while the
// page reads nothing, the transfer waits for it with a few MiB on the way, not the whole; then
// every byte arrives, at most 1 MiB a read.
TEST_F(PluginTest, HttpStreamsALargeBodyToThePageAsItReadsIt) {
  testing::CloudStandIn cloud;
  cloud.speed_test(200'000'000);
  constexpr std::size_t kBytes = 25u << 20;
  HttpPlugin http(rt, cloud::HttpOptions{"ua"});
  const std::vector<std::string> scopes{cloud.origin() + "/*"};
  const std::string url = cloud.origin() + "/v1/ingest/speedtest/download?bytes=" + std::to_string(kBytes);
  ASSERT_EQ(call(http, "fetch", R"({"method":"GET","url":")" + url + R"(","headers":[],"body":null})", scopes), R"({"ok":1})");
  const std::string head = call(http, "fetch_send", R"({"id":1})", scopes);
  ASSERT_TRUE(head.starts_with(R"({"ok":{"status":200,"headers":[)")) << head;

  // Until the stand-in has sent nothing for half a second.
  std::uint64_t sent = cloud.speed_test_sent();
  // Samples the counter every 50 ms and starts the half second afresh whenever it moved. At 200
  // Mbit/s half a second carries about 12.5 MB, so a pause that long means that the sender is held
  // back and not just slow.
  for (auto quiet_since = std::chrono::steady_clock::now(); std::chrono::steady_clock::now() - quiet_since < std::chrono::milliseconds(500);) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (const auto now = cloud.speed_test_sent(); now != sent) {
      sent = now;
      quiet_since = std::chrono::steady_clock::now();
    }
  }
  // Without that hold the 25 MiB would have gone out in about a second. Half of it is a loose
  // limit that leaves room for the buffers on the way.
  EXPECT_LT(sent, kBytes / 2) << "bytes sent while the page read nothing";

  std::size_t got = 0, reads = 0;
  for (;;) {
    const std::string reply = call(http, "fetch_read_body", R"({"id":1})", scopes);
    // Tested before chunk_of, which gives none for null as well as for a failure.
    if (reply == R"({"ok":null})") break;
    const auto chunk = chunk_of(reply);
    ASSERT_TRUE(chunk) << reply.substr(0, 200) << " after " << got << " bytes";
    ASSERT_LE(chunk->size(), HttpPlugin::kChunk);
    got += chunk->size();
    // If each read brings at least one byte there can't be more reads than bytes, so this ends a
    // loop of empty chunks.
    ASSERT_LE(++reads, kBytes) << "reads that bring nothing";
  }
  EXPECT_EQ(got, kBytes);
  EXPECT_EQ(cloud.speed_test_sent(), kBytes);
}

// A download that stops after its first MiB ends the page's read at the exchange's deadline with
// its reason; one that cannot connect fails at once.
TEST_F(PluginTest, HttpEndsAStalledOrRefusedExchangeWithItsReason) {
  testing::CloudStandIn cloud;
  cloud.speed_test(std::nullopt, 1u << 20);
  HttpPlugin http(rt, cloud::HttpOptions{"ua", std::chrono::seconds(1)});
  const std::vector<std::string> scopes{"http://127.0.0.1:*"};
  const std::string url = cloud.origin() + "/v1/ingest/speedtest/download?bytes=" + std::to_string(25u << 20);
  ASSERT_EQ(call(http, "fetch", R"({"method":"GET","url":")" + url + R"(","headers":[],"body":null})", scopes), R"({"ok":1})");
  ASSERT_TRUE(call(http, "fetch_send", R"({"id":1})", scopes).starts_with(R"({"ok":{"status":200,)"));
  std::size_t got = 0;
  std::string last;
  const auto from = std::chrono::steady_clock::now();
  // Reads until a reply is not a chunk and keeps that reply, which must be the error and not the
  // null of a body that ended in order. The full first MiB is handed over before it.
  for (;;) {
    last = call(http, "fetch_read_body", R"({"id":1})", scopes);
    const auto chunk = chunk_of(last);
    if (!chunk) break;
    got += chunk->size();
  }
  EXPECT_EQ(got, 1u << 20);
  EXPECT_TRUE(last.starts_with(R"({"err":"Operation timed out after )")) << last;
  EXPECT_LT(std::chrono::steady_clock::now() - from, std::chrono::seconds(10));
  EXPECT_EQ(call(http, "fetch_read_body", R"({"id":1})", scopes), R"({"ok":null})") << "the failed exchange is gone";

  std::uint16_t closed_port = 0;
  {
    // Port 0 lets the system pick a free port; leaving the block closes the acceptor, so nothing
    // listens there and a connection is refused.
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor unused(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    closed_port = unused.local_endpoint().port();
  }
  const std::string nowhere = "http://127.0.0.1:" + std::to_string(closed_port) + "/v1/ingest/speedtest/ping";
  // The URL is in scope, so fetch succeeds even here, and the connection error comes from
  // fetch_send. The id is 2, as the failed exchange's 1 isn't used again.
  ASSERT_EQ(call(http, "fetch", R"({"method":"GET","url":")" + nowhere + R"(","headers":[],"body":null})", scopes), R"({"ok":2})");
  const std::string refused = call(http, "fetch_send", R"({"id":2})", scopes);
  EXPECT_TRUE(refused.starts_with(R"({"err":"Failed to connect to 127.0.0.1 port )")) << refused;
}

// A proxy on 127.0.0.1 as https_proxy names one: answers one CONNECT and then carries the bytes
// both ways until either side ends.
struct ConnectProxy {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor{io, {boost::asio::ip::make_address("127.0.0.1"), 0}};
  std::string request_line;
  // Declared last because the thread starts in this initializer and uses the members above, which
  // have to exist by then.
  std::thread thread{[this] {
    namespace asio = boost::asio;
    boost::system::error_code ec;
    auto client = acceptor.accept(ec);
    if (ec) return;
    asio::streambuf head;
    asio::read_until(client, head, "\r\n\r\n", ec);
    if (ec) return;
    std::string text(asio::buffers_begin(head.data()), asio::buffers_end(head.data()));
    request_line = text.substr(0, text.find("\r\n"));
    // "CONNECT 127.0.0.1:port HTTP/1.1"
    const auto target = request_line.substr(8, request_line.rfind(' ') - 8);
    const auto colon = target.rfind(':');
    asio::ip::tcp::socket server(io);
    server.connect({asio::ip::make_address(target.substr(0, colon)),
                    static_cast<std::uint16_t>(std::stoi(target.substr(colon + 1)))}, ec);
    if (ec) return;
    // The Via header marks this answer, so the test can tell whether it leaked into what the page
    // sees.
    asio::write(client, asio::buffer(std::string("HTTP/1.1 200 Connection established\r\nVia: test-proxy\r\n\r\n")), ec);
    // Reads block, so each direction has a thread: this one carries client to server, the outer
    // one server to client. It has an error code of its own because both run at once.
    std::thread up([&] {
      std::array<char, 16384> buf;
      boost::system::error_code e;
      for (std::size_t n; (n = client.read_some(asio::buffer(buf), e)) > 0 && !e;) asio::write(server, asio::buffer(buf.data(), n), e);
      server.shutdown(asio::socket_base::shutdown_send, e);
    });
    std::array<char, 16384> buf;
    for (std::size_t n; (n = server.read_some(asio::buffer(buf), ec)) > 0 && !ec;) asio::write(client, asio::buffer(buf.data(), n), ec);
    client.shutdown(asio::socket_base::shutdown_send, ec);
    // The thread uses both sockets by reference, so it has to end before they go out of scope.
    up.join();
  }};
  ~ConnectProxy() {
    boost::system::error_code ec;
    acceptor.close(ec);
    thread.join();
  }
  std::uint16_t port() const { return acceptor.local_endpoint().port(); }
};

// Behind a proxy the page gets the server's head, not the proxy's answer to CONNECT.
TEST_F(PluginTest, ThroughAProxyThePageGetsTheServersStatus) {
  testing::UpdateFeed feed;
  feed.serve("/gone", "no such thing", 404);
  ConnectProxy proxy;
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
  ::setenv("SSL_CERT_FILE", feed.ca_file().c_str(), 1);
  ::setenv("https_proxy", proxy_url.c_str(), 1);
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
  HttpPlugin http(rt, cloud::HttpOptions{"ua"});
  const std::vector<std::string> scopes{"https://127.0.0.1:*"};
  const std::string url = feed.url("/gone");
  const std::string opened = call(http, "fetch", R"({"method":"GET","url":")" + url + R"(","headers":[],"body":null})", scopes);
  const std::string head = call(http, "fetch_send", R"({"id":1})", scopes);
  ::unsetenv("https_proxy");
  ::unsetenv("SSL_CERT_FILE");
  // Asserted only now that the variables are unset: a failed ASSERT leaves the test at once, and
  // they would stay set for the tests after it.
  ASSERT_EQ(opened, R"({"ok":1})");
  EXPECT_TRUE(head.starts_with(R"({"ok":{"status":404,)")) << head;
  EXPECT_EQ(head.find("test-proxy"), std::string::npos) << head;
  EXPECT_TRUE(proxy.request_line.starts_with("CONNECT 127.0.0.1:")) << "the exchange went past the proxy: " << proxy.request_line;
}

// A WebSocket peer on 127.0.0.1: keeps the handshake's authorization and echoes text.
struct EchoPeer {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor{io, {boost::asio::ip::make_address("127.0.0.1"), 0}};
  std::string authorization, target;
  std::thread thread{[this] {
    namespace ws = boost::beast::websocket;
    boost::beast::error_code ec;
    auto socket = acceptor.accept(ec);
    if (ec) return;
    ws::stream<boost::asio::ip::tcp::socket> s(std::move(socket));
    boost::beast::http::request<boost::beast::http::string_body> req;
    boost::beast::flat_buffer buffer;
    // The handshake request is read by hand first so that its header and target can be kept;
    // accept then answers that same request.
    boost::beast::http::read(s.next_layer(), buffer, req, ec);
    authorization = std::string(req[boost::beast::http::field::authorization]);
    target = std::string(req.target());
    s.accept(req, ec);
    while (!ec) {
      boost::beast::flat_buffer b;
      s.read(b, ec);
      if (ec) break;
      s.text(true);
      s.write(b.data(), ec);
    }
  }};
  // Just waits for the thread, which ends once a client has connected and gone, so a test that
  // makes this peer has to connect to it.
  ~EchoPeer() { thread.join(); }
  std::uint16_t port() const { return acceptor.local_endpoint().port(); }
};

TEST_F(PluginTest, WebSocketCarriesTheHeadersAndDeliversMessagesAsEvents) {
  EchoPeer peer;
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> events;
  // The peer, the lock and the list are declared before the plug-in and so outlive it: its
  // callback can still use them, and the peer's thread is joined after the plug-in has gone.
  WebSocketPlugin websocket(rt, [&](const std::string& label, const std::string& payload) {
    std::lock_guard g(m);
    events.push_back(label + " " + payload);
    cv.notify_all();
  });
  const std::string url = "ws://127.0.0.1:" + std::to_string(peer.port()) + "/v1/gateway";
  const std::vector<std::string> scopes{"ws://127.0.0.1:" + std::to_string(peer.port()) + "/*"};
  // The port differs from the one in scope. The refusal spends no id, so the next connect gets 1.
  EXPECT_EQ(call(websocket, "connect", R"({"url":"ws://127.0.0.1:1/v1/gateway","headers":[]})", scopes),
            R"({"err":"url not allowed on the configured scope: ws://127.0.0.1:1/v1/gateway"})");
  ASSERT_EQ(call(websocket, "connect", R"({"url":")" + url + R"(","headers":[["authorization","Bearer tok"]]})", scopes), R"({"ok":1})");
  ASSERT_EQ(call(websocket, "send", R"({"id":1,"message":{"type":"text","data":"hello"}})", scopes), R"({"ok":null})");
  {
    // The wait has a block of its own so that the lock is released before the next send; the
    // callback needs it to store the close event.
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return !events.empty(); }));
  }
  ASSERT_EQ(call(websocket, "send", R"({"id":1,"message":{"type":"close","code":1000,"reason":"bye"}})", scopes), R"({"ok":null})");
  std::unique_lock lock(m);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return events.size() >= 2; })) << ::testing::PrintToString(events);
  EXPECT_EQ(events[0], R"(main {"id":1,"message":{"type":"text","data":"hello"}})");
  EXPECT_TRUE(events[1].starts_with(R"(main {"id":1,"message":{"type":"close","code":1000,"reason":)")) << events[1];
  EXPECT_EQ(peer.authorization, "Bearer tok");
  EXPECT_EQ(peer.target, "/v1/gateway");
}

// The plug-in goes (the window closes) while its socket is open: the socket is closed, and its
// read loop, ending afterwards on the runtime, touches nothing of the plug-in.
TEST_F(PluginTest, APlugInThatGoesWhileItsSocketIsOpenLeavesItsTasksNothingToTouch) {
  EchoPeer peer;
  const std::string url = "ws://127.0.0.1:" + std::to_string(peer.port()) + "/v1/gateway";
  const std::vector<std::string> scopes{"ws://127.0.0.1:" + std::to_string(peer.port()) + "/*"};
  {
    WebSocketPlugin websocket(rt, [](const std::string&, const std::string&) {});
    ASSERT_EQ(call(websocket, "connect", R"({"url":")" + url + R"(","headers":[]})", scopes), R"({"ok":1})");
  }
  // Gives the read loop time to end on the runtime, after the plug-in has been destroyed and
  // before the shutdown.
  rt.block_on(ovist_runtime::time::sleep(std::chrono::milliseconds(50)));
  rt.shutdown();
}

// The program ends while a fetch waits on the network: for a server that never answers, or for
// the page to read a body it no longer reads. The runtime's shutdown abandons the exchange, so it
// doesn't wait out the exchange's deadline (far longer than any shutdown may take); the page's
// waiting call, if any, is told it was cancelled.
TEST_F(PluginTest, AFetchStillWaitingWhenTheRuntimeShutsDownIsAbandoned) {
  // Three times the 15 seconds allowed below, so a shutdown that waited for the deadline can't
  // pass.
  constexpr auto kDeadline = std::chrono::seconds(45);
  for (const bool silent : {true, false}) {
    SCOPED_TRACE(silent ? "the server never answers" : "the page reads nothing of the body");
    ovist_runtime::Runtime runtime{ovist_runtime::RuntimeOptions{2, 4}};
    testing::SilentPeer peer;
    testing::CloudStandIn cloud;
    cloud.speed_test(std::nullopt);
    HttpPlugin http(runtime, cloud::HttpOptions{"ua", kDeadline});
    const std::string url = silent ? "http://127.0.0.1:" + std::to_string(peer.port()) + "/v1/me"
                                   : cloud.origin() + "/v1/ingest/speedtest/download?bytes=" + std::to_string(64u << 20);
    const std::vector<std::string> scopes{"http://127.0.0.1:*"};
    ASSERT_EQ(call(http, "fetch", R"({"method":"GET","url":")" + url + R"(","headers":[],"body":null})", scopes), R"({"ok":1})");
    auto sent = std::make_shared<CapturedReply>();
    // Calls handle directly, as call() would block until a reply that the silent server never
    // causes.
    http.handle("fetch_send", page_call("main", "plugin:x|fetch_send", R"({"id":1})"), scopes, framework::Reply(sent));
    if (silent) {
      ASSERT_TRUE(peer.take());
    } else {
      ASSERT_TRUE(wait_reply(sent).starts_with(R"({"ok":{"status":200,)"));
      // The transfer fills what the page may leave unread, then waits for it.
      for (std::uint64_t before = 0; before != cloud.speed_test_sent() || before == 0;) {
        // The loop ends when two samples half a second apart are equal and not 0; a 0 means that
        // the body hasn't started yet and doesn't count as a standstill.
        before = cloud.speed_test_sent();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
      }
    }
    const auto from = std::chrono::steady_clock::now();
    runtime.shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - from, std::chrono::seconds(15));
    if (silent) {
      // The reply is still there to be read after the runtime is down; in the other case
      // fetch_send was answered before the shutdown.
      EXPECT_EQ(wait_reply(sent), R"({"err":"the request was cancelled"})");
    }
  }
}

}  // namespace
}  // namespace ovist_desktop::plugins
