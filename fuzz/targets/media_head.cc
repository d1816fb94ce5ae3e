// A request to the shell's loopback media listener, as it reads one: the head read from a
// connection within the listener's cap and deadline, then read as HTTP, its target checked
// against the run's secret path, its Host, Origin and Referer against the listener's port and the
// application's pages, and its Range against a window of a longer file. Nothing outside the
// secret path and the listener's own Host is served.
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <cstdlib>
#include <optional>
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
// The listener's port, which its Host is checked against (the seeds and the dictionary name it).
constexpr std::uint16_t kPort = 38123;

// The input as the bytes of an accepted connection that its client then half-closed, read by the
// listener's head reader. A connected pair of local stream sockets stands in for the TCP one (the
// reader only reads from it), so that a long run leaves no ports waiting in TIME_WAIT.
std::optional<std::string> head_over_a_connection(std::string_view bytes, const media::ListenerLimits& limits) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
  asio::io_context ioc;
  tcp::socket server(ioc);
  server.assign(tcp::v4(), fds[0]);
  for (std::size_t sent = 0; sent < bytes.size();) {
    const auto n = ::send(fds[1], bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) std::abort();
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(fds[1], SHUT_WR);
  const auto deadline = ovist_runtime::time::Clock::now() + limits.head;
  auto head = halvane_fuzz::run_task(ioc, ovist_desktop::cloud::read_head(server, limits.head_cap, deadline));
  ::close(fds[1]);
  return head;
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
