// A request to the shell's loopback media listener, as it reads one: the head read from a
// connection within the listener's cap and deadline, then read as HTTP, its target checked
// against the run's secret path, its Host, Origin and Referer against the listener's port and the
// application's pages, and its Range against a window of a longer file. Nothing outside the
// secret path and the listener's own Host is served.
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/media_listener.h"
#include "cloud/request_head.h"
#include "support/pieces.h"
#include "support/run_task.h"

namespace {

namespace asio = boost::asio;
namespace media = ovist_desktop::cloud::media;
using tcp = asio::ip::tcp;

constexpr std::string_view kSecret = "9c1f4e7a2b5d8c0f3e6a9b2d5c8f1e4a7b0d3c6f9e2a5b8d1c4f7e0a3b6d9c2f";
const std::vector<std::string> kPages = {"ovist-app://localhost", "http://127.0.0.1:1420"};
// The port the listener's Host is checked against (the seeds and the dictionary name it), whatever
// port the connection below came in on.
constexpr std::uint16_t kPort = 38123;

// One listener for the process; each input comes on a connection of its own.
struct Loopback {
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc, tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
};

Loopback& loopback() {
  static Loopback l;
  return l;
}

std::optional<std::string> head_over_a_connection(std::string_view bytes, const media::ListenerLimits& limits) {
  auto& l = loopback();
  tcp::socket client(l.ioc);
  client.connect(l.acceptor.local_endpoint());
  tcp::socket server = l.acceptor.accept();
  asio::write(client, asio::buffer(bytes.data(), bytes.size()));
  client.shutdown(tcp::socket::shutdown_send);
  const auto deadline = ovist_runtime::time::Clock::now() + limits.head;
  return halvane_fuzz::run_task(l.ioc, ovist_desktop::cloud::read_head(server, limits.head_cap, deadline));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const media::ListenerLimits limits{};
  const auto head = head_over_a_connection(halvane_fuzz::text_of(data, size), limits);
  if (!head) return 0;
  const auto request = media::parse_head(*head, limits.head_cap);
  if (!request) return 0;
  if (const auto path = media::route_path(request->target, kSecret)) {
    if (!request->target.starts_with("/" + std::string(kSecret) + "/")) std::abort();
  }
  if (media::from_our_pages(request->host, request->origin, request->referer, kPort, kPages) &&
      request->host != "127.0.0.1:" + std::to_string(kPort))
    std::abort();
  // The first window of a file of 10,000 bytes, and a whole small one.
  ovist_desktop::framework::SchemeResponse window{206, {{"content-range", "bytes 0-3/10000"}}, "abcd"};
  if (const auto rest = media::rest_to_send(window, request->range); rest && !(rest->first < rest->total)) std::abort();
  ovist_desktop::framework::SchemeResponse whole{200, {{"content-type", "video/mp4"}}, "abcd"};
  (void)media::rest_to_send(whole, request->range);
  (void)media::http_reply(window, request->method == boost::beast::http::verb::head);
  return 0;
}
