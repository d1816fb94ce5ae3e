#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <condition_variable>
#include <thread>

#include "framework/base64.h"
#include "plugins/http.h"
#include "plugins/websocket.h"
#include "runtime/time.h"
#include "support/cloud_stand_in.h"
#include "support/replies.h"

namespace ovist_desktop::plugins {
namespace {

using testing::CapturedReply;
using testing::page_call;
using testing::wait_reply;

struct PluginTest : ::testing::Test {
  ovist_runtime::Runtime rt{ovist_runtime::RuntimeOptions{2, 4}};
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
  ~EchoPeer() { thread.join(); }
  std::uint16_t port() const { return acceptor.local_endpoint().port(); }
};

TEST_F(PluginTest, WebSocketCarriesTheHeadersAndDeliversMessagesAsEvents) {
  EchoPeer peer;
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> events;
  WebSocketPlugin websocket(rt, [&](const std::string& label, const std::string& payload) {
    std::lock_guard g(m);
    events.push_back(label + " " + payload);
    cv.notify_all();
  });
  const std::string url = "ws://127.0.0.1:" + std::to_string(peer.port()) + "/v1/gateway";
  const std::vector<std::string> scopes{"ws://127.0.0.1:" + std::to_string(peer.port()) + "/*"};
  EXPECT_EQ(call(websocket, "connect", R"({"url":"ws://127.0.0.1:1/v1/gateway","headers":[]})", scopes),
            R"({"err":"url not allowed on the configured scope: ws://127.0.0.1:1/v1/gateway"})");
  ASSERT_EQ(call(websocket, "connect", R"({"url":")" + url + R"(","headers":[["authorization","Bearer tok"]]})", scopes), R"({"ok":1})");
  ASSERT_EQ(call(websocket, "send", R"({"id":1,"message":{"type":"text","data":"hello"}})", scopes), R"({"ok":null})");
  {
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
  rt.block_on(ovist_runtime::time::sleep(std::chrono::milliseconds(50)));
  rt.shutdown();
}

}  // namespace
}  // namespace ovist_desktop::plugins
