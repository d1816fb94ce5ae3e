// The bytes of an upgraded /v1/ws connection: WebSocket frames read by Beast's server side with
// the session's message limit, each whole text message then read as the session reads it. The
// upgrade itself is done first, from a fixed request.
#include <boost/beast/_experimental/test/stream.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "protocol/api/frame.h"
#include "recorder/config/limits.h"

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

  beast::flat_buffer buffer;
  for (int i = 0; i < kMessages; ++i) {
    buffer.consume(buffer.size());
    ws.read(buffer, ec);
    if (ec) break;
    if (!ws.got_text()) break;  // the session closes on a binary message
    (void)papi::read_text_frame(beast::buffers_to_string(buffer.data()));
  }
  return 0;
}
