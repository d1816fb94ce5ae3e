// What the cloud gateway sends a linked recorder: WebSocket frames read by Beast's client side
// (with the limits the gateway connection keeps, Beast's own), binary ones dropped and each text
// message read as a command. The handshake is done first, against the request it writes.
#include <boost/asio/write.hpp>
#include <boost/beast/_experimental/test/stream.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "protocol/api/client_message.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace papi = ovist_protocol::api;

constexpr int kMessages = 64;

// The gateway's answer to the handshake request waiting in `server`.
std::string switching_protocols(beast::test::stream& server) {
  beast::flat_buffer buffer;
  http::request<http::empty_body> req;
  beast::error_code ec;
  http::read(server, buffer, req, ec);
  if (ec) std::abort();
  websocket::detail::sec_ws_accept_type accept;
  websocket::detail::make_sec_ws_accept(accept, req[http::field::sec_websocket_key]);
  return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: upgrade\r\n"
         "Sec-WebSocket-Accept: " + std::string(accept.data(), accept.size()) + "\r\n\r\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  asio::io_context ioc;
  beast::test::stream server(ioc);
  websocket::stream<beast::test::stream> ws(ioc);
  ws.next_layer().connect(server);
  bool shook = false;
  ws.async_handshake("gateway.test", "/v1/recorder", [&](beast::error_code ec) {
    if (ec) std::abort();
    shook = true;
  });
  ioc.poll();
  // Written from the other end, so that the handshake's pending read is told.
  asio::write(server, asio::buffer(switching_protocols(server)));
  ioc.restart();
  ioc.poll();
  if (!shook) std::abort();
  ws.next_layer().append(std::string_view(reinterpret_cast<const char*>(data), size));
  server.close();

  beast::flat_buffer buffer;
  for (int i = 0; i < kMessages; ++i) {
    buffer.consume(buffer.size());
    beast::error_code ec;
    ws.read(buffer, ec);
    if (ec) {
      (void)ws.reason();  // the gateway names the close it got
      break;
    }
    if (!ws.got_text()) continue;
    (void)papi::ClientMessage::deserialize(beast::buffers_to_string(buffer.data()));
  }
  return 0;
}
