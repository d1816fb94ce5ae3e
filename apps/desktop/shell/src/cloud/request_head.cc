// Reads in pieces of 1 KiB, each raced against a timer set to the one deadline of the head.
#include "cloud/request_head.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace ovist_desktop::cloud {

namespace asio = boost::asio;

ovist_runtime::Task<std::optional<std::string>> read_head(asio::ip::tcp::socket& socket, std::size_t cap,
                                                          ovist_runtime::time::Clock::time_point deadline) {
  using namespace asio::experimental::awaitable_operators;
  std::string head;
  char piece[1024];
  asio::steady_timer timer(socket.get_executor());
  while (true) {
    // The same absolute time is set on every turn, so bytes that arrive don't extend it.
    timer.expires_at(deadline);
    // as_tuple turns errors into values, so a failed read ends the race at once with index 0
    // instead of throwing or waiting for the timer.
    auto got = co_await (socket.async_read_some(asio::buffer(piece), asio::as_tuple(asio::use_awaitable)) ||
                         timer.async_wait(asio::as_tuple(asio::use_awaitable)));
    if (got.index() == 1) co_return std::nullopt;
    auto [ec, n] = std::get<0>(got);
    if (ec || n == 0) co_return std::nullopt;
    // Checked before appending: with a cap of 8192 and 8000 bytes held, a piece of 1024 is refused
    // even if it completes the head.
    if (head.size() + n > cap) co_return std::nullopt;
    head.append(piece, n);
    if (head.find("\r\n\r\n") != std::string::npos) co_return head;
  }
}

}  // namespace ovist_desktop::cloud
