// The bytes of an upgraded /v1/ws connection: WebSocket frames read by Beast's server side with
// the session's message limit, each message gathered under the command cap and then read twice
// over: as the session reads it, which stops at the cap, and as the cloud gateway's reader does,
// which reads a longer one on for the id it gives on the way. The upgrade itself is done first,
// from a fixed request.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/beast/_experimental/test/stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "protocol/api/command_caps.h"
#include "protocol/api/frame.h"
#include "recorder/config/limits.h"
#include "runtime/ws_message.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace papi = ovist_protocol::api;
using ovist_recorder::config::kWsMessageLimit;
using ovist_recorder::config::kWsWriteBufferBytes;

// Messages in one input worth reading.
constexpr int kMessages = 64;

using Server = websocket::stream<beast::test::stream>;

ovist_runtime::Task<void> read_messages_stopping(Server* ws) {
  for (int i = 0; i < kMessages; ++i) {
    auto read = co_await ovist_runtime::ws::read_message(*ws, papi::kCommandBytes, nullptr, ovist_runtime::ws::stop_at_cap);
    if (read.ec || !read.text || read.past_cap) break;  // the session closes on these
    (void)papi::read_text_frame(read.data);
  }
}

ovist_runtime::Task<void> read_messages(Server* ws) {
  for (int i = 0; i < kMessages; ++i) {
    papi::OverlongId overlong;
    auto feed = [&overlong](std::string_view bytes) { overlong.feed(bytes); };
    auto read = co_await ovist_runtime::ws::read_message(*ws, papi::kCommandBytes, nullptr, feed);
    if (read.ec) break;
    if (!read.text) break;  // the session closes on a binary message
    if (read.past_cap) (void)papi::overlong_frame(overlong.id());
    else (void)papi::read_text_frame(read.data);
  }
}

http::request<http::string_body> upgrade_request() {
  http::request<http::string_body> req{http::verb::get, "/v1/ws?token=t", 11};
  req.set(http::field::host, "127.0.0.1");
  req.set(http::field::connection, "upgrade");
  req.set(http::field::upgrade, "websocket");
  req.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
  req.set(http::field::sec_websocket_version, "13");
  return req;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (const bool stopping : {true, false}) {
    asio::io_context ioc;
    beast::test::stream client(ioc);
    websocket::stream<beast::test::stream> ws(ioc);
    ws.next_layer().connect(client);
    ws.read_message_max(kWsMessageLimit);
    ws.write_buffer_bytes(kWsWriteBufferBytes);
    beast::error_code ec;
    ws.accept(upgrade_request(), ec);
    if (ec) std::abort();
    ws.next_layer().append(std::string_view(reinterpret_cast<const char*>(data), size));
    client.close();

    asio::co_spawn(ioc, stopping ? read_messages_stopping(&ws) : read_messages(&ws), asio::detached);
    ioc.run();
  }
  return 0;
}
