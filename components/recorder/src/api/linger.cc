// Reading a little of what a refused client still sends before its connection closes.
#include "linger.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>
#include <chrono>

namespace ovist_recorder::api {
namespace {

// Half-closes the socket, then discards input until the client finishes, a read fails, the time is
// up or the byte limit is reached.
constexpr auto kLingerTime = std::chrono::seconds(1);
constexpr std::size_t kLingerBytes = 64 * 1024;

}  // namespace

ovist_runtime::Task<void> linger_before_close(boost::beast::tcp_stream& stream) {
  namespace asio = boost::asio;
  boost::system::error_code ec;
  stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ec);
  if (ec) co_return;
  // Set once, before the loop, so the second covers all reads together; renewed per read, a slow
  // sender could hold the connection longer.
  stream.expires_after(kLingerTime);
  std::array<char, 4096> sink;
  for (std::size_t drained = 0; drained < kLingerBytes;) {
    auto [rec, n] = co_await stream.async_read_some(asio::buffer(sink), asio::as_tuple(asio::use_awaitable));
    if (rec) break;
    drained += n;
  }
}

}  // namespace ovist_recorder::api
