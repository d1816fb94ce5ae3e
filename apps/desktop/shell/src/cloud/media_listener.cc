// The loopback media listener: an accept loop and one task a connection. A connection's head is
// read whole within its cap and one deadline counted from the accept; a target outside the
// secret path gets 404 and nothing more is read from it; a request under it is answered by the
// media handler on the blocking pool, and the connection closes after the reply. A connection
// from a program of another user of this machine is closed before a byte of it is read. Nothing
// here logs an address (they carry the secret): only who was refused.
#include "cloud/media_listener.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>

#include <atomic>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include "cloud/loopback.h"
#include "cloud/request_head.h"
#include "process/close_on_exec.h"
#include "protocol/api/http_status.h"
#include "runtime/own_user_peers.h"
#include "runtime/time.h"

namespace ovist_desktop::cloud::media {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using ovist_runtime::Task;

namespace {

std::expected<std::string, std::string> make_secret() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    char text[256];
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    return std::unexpected(std::string(text));
  }
  std::string hex;
  for (unsigned char b : bytes) hex += fmt::format("{:02x}", b);
  return hex;
}

}  // namespace

std::optional<HeadRequest> parse_head(std::string_view head, std::size_t cap) {
  const auto end = head.find("\r\n\r\n");
  if (end == std::string_view::npos) return std::nullopt;
  http::request_parser<http::empty_body> parser;
  parser.header_limit(static_cast<std::uint32_t>(cap));
  parser.eager(false);
  boost::system::error_code ec;
  parser.put(asio::buffer(head.data(), end + 4), ec);
  if (ec || !parser.is_header_done()) return std::nullopt;
  const auto& req = parser.get();
  return HeadRequest{req.method(),
                     std::string(req.target()),
                     std::string(req[http::field::range]),
                     std::string(req[http::field::host]),
                     std::string(req[http::field::origin]),
                     std::string(req[http::field::referer])};
}

std::optional<std::string> route_path(std::string_view target, std::string_view secret) {
  // "/" + secret + "/", then at least the "v1" of a route.
  if (target.size() < secret.size() + 2 || target[0] != '/' || target[secret.size() + 1] != '/') return std::nullopt;
  if (CRYPTO_memcmp(target.data() + 1, secret.data(), secret.size()) != 0) return std::nullopt;
  auto rest = boost::urls::parse_origin_form(target.substr(secret.size() + 1));
  if (!rest) return std::nullopt;
  return std::string(rest->encoded_path());
}

bool from_our_pages(std::string_view host, std::string_view origin, std::string_view referer, std::uint16_t port,
                    const std::vector<std::string>& pages) {
  if (host != fmt::format("127.0.0.1:{}", port)) return false;
  const auto ours = [&pages](std::string_view address, bool whole) {
    for (const auto& page : pages) {
      if (address == page) return true;
      if (!whole && address.size() > page.size() && address.starts_with(page) && address[page.size()] == '/') return true;
    }
    return false;
  };
  if (!origin.empty() && !ours(origin, true)) return false;
  if (!referer.empty() && !ours(referer, false)) return false;
  return true;
}

namespace {

std::optional<std::uint64_t> decimal(std::string_view text) {
  if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : text) n = n * 10 + static_cast<std::uint64_t>(c - '0');
  return n;
}

struct Span {
  std::uint64_t first, last, total;
};

// The reply's "bytes {first}-{last}/{total}", checked against its body.
std::optional<Span> span_of(const framework::SchemeResponse& r) {
  if (r.status != 206) return std::nullopt;
  for (const auto& [name, value] : r.headers) {
    if (name != "content-range") continue;
    std::string_view v = value;
    if (!v.starts_with("bytes ")) return std::nullopt;
    v.remove_prefix(6);
    const auto dash = v.find('-'), slash = v.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return std::nullopt;
    auto first = decimal(v.substr(0, dash)), last = decimal(v.substr(dash + 1, slash - dash - 1)), total = decimal(v.substr(slash + 1));
    if (!first || !last || !total || *first > *last || *last >= *total || *last - *first + 1 != r.body.size()) return std::nullopt;
    return Span{*first, *last, *total};
  }
  return std::nullopt;
}

}  // namespace

std::optional<Rest> rest_to_send(const framework::SchemeResponse& window, std::string_view range) {
  if (!range.empty()) {
    if (!range.starts_with("bytes=") || !range.ends_with("-") || !decimal(range.substr(6, range.size() - 7))) return std::nullopt;
  }
  auto span = span_of(window);
  if (!span || span->last + 1 == span->total) return std::nullopt;
  return Rest{span->first, span->total};
}

namespace {

std::string http_head(const framework::SchemeResponse& response, std::uint64_t length) {
  std::string out = fmt::format("HTTP/1.1 {}\r\n", ovist_protocol::api::status_text(static_cast<std::uint16_t>(response.status)));
  for (const auto& [name, value] : response.headers) out += fmt::format("{}: {}\r\n", name, value);
  out += fmt::format("content-length: {}\r\nconnection: close\r\n\r\n", length);
  return out;
}

}  // namespace

std::string http_reply(const framework::SchemeResponse& response, bool head) {
  std::string out = http_head(response, response.body.size());
  if (!head) out += response.body;
  return out;
}

// No socket lives here: the acceptor and each connection's socket belong to their tasks, which
// the runtime drops at its shutdown while its io_context still exists.
struct MediaListener::State {
  ovist_runtime::BlockingPool& pool;
  const std::shared_ptr<Cloud> cloud;
  const std::shared_ptr<MediaScheme> media;
  const std::string secret;
  const std::vector<std::string> pages;
  std::uint16_t port = 0;
  const ListenerLimits limits;
  std::atomic<std::size_t> open{0};
};

namespace {

using State = MediaListener::State;

struct Counted {
  std::shared_ptr<State> st;
  ~Counted() { --st->open; }
};

Task<void> answer(std::shared_ptr<State> st, tcp::socket socket, ovist_runtime::time::Clock::time_point head_by) {
  using namespace asio::experimental::awaitable_operators;
  const Counted counted{st};
  auto head = co_await read_head(socket, st->limits.head_cap, head_by);
  if (!head) co_return;

  framework::SchemeResponse response;
  bool head_only = false;
  std::optional<Rest> rest;
  auto request = parse_head(*head, st->limits.head_cap);
  std::optional<std::string> path;
  if (request) path = route_path(request->target, st->secret);
  if (!path) {
    response = text_response(404, "not found");
  } else if (!from_our_pages(request->host, request->origin, request->referer, st->port, st->pages)) {
    response = text_response(403, "not one of this application's pages");
  } else {
    head_only = request->method == http::verb::head;
    // A job in a statement of its own: GCC 12 destroys a lambda temporary inside a co_await
    // expression twice.
    auto job = st->pool.spawn([st, p = *path, range = request->range] { return st->media->handle(st->cloud, p, range); });
    auto done = co_await job.join();
    if (!done) co_return;  // the pool is going away
    response = std::move(*done);
    rest = rest_to_send(response, request->range);
  }

  std::string out;
  std::uint64_t next = 0;
  if (!rest) {
    out = http_reply(response, head_only);
  } else {
    // The head names the whole rest; the first window follows, then the next ones as they come.
    framework::SchemeResponse whole{response.status, {}, {}};
    for (const auto& [name, value] : response.headers) {
      if (name != "content-range") whole.headers.emplace_back(name, value);
    }
    whole.headers.emplace_back("content-range", fmt::format("bytes {}-{}/{}", rest->first, rest->total - 1, rest->total));
    out = http_head(whole, rest->total - rest->first);
    if (!head_only) out += response.body;
    next = rest->first + response.body.size();
  }
  const bool more = rest && !head_only;
  asio::steady_timer timer(socket.get_executor());
  while (true) {
    timer.expires_after(st->limits.write);
    auto sent = co_await (asio::async_write(socket, asio::buffer(out), asio::as_tuple(asio::use_awaitable)) ||
                          timer.async_wait(asio::as_tuple(asio::use_awaitable)));
    if (sent.index() != 0 || std::get<0>(std::get<0>(sent))) break;
    if (!more || next >= rest->total) break;
    // A window that fails or doesn't follow on cuts the reply short: the player asks again from
    // where it stopped.
    auto job = st->pool.spawn([st, p = *path, range = fmt::format("bytes={}-", next)] { return st->media->handle(st->cloud, p, range); });
    auto done = co_await job.join();
    if (!done) break;
    const auto span = span_of(*done);
    if (!span || span->first != next || span->total != rest->total) break;
    next = span->last + 1;
    out = std::move(done->body);
  }
  boost::system::error_code ec;
  socket.shutdown(tcp::socket::shutdown_both, ec);
  socket.close(ec);
}

Task<void> accept_loop(std::shared_ptr<State> st, tcp::acceptor acceptor) {
  ovist_runtime::sockets::OwnUserPeers own_user("ovist_desktop::cloud::media", "cloud media listener");
  while (true) {
    auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    const auto head_by = ovist_runtime::time::Clock::now() + st->limits.head;
    if (ec == asio::error::operation_aborted) break;
    if (ec) {
      // Out of descriptors and the like: try again shortly rather than spin.
      co_await ovist_runtime::time::sleep(std::chrono::milliseconds(100));
      continue;
    }
    // Only this user's programs may reach the user's cloud session through it: another user's
    // connection is closed unread, whatever address it asks for.
    if (!own_user.admit(socket.native_handle())) continue;
    if (st->open.load() >= st->limits.connections) {
      boost::system::error_code ignored;
      socket.close(ignored);
      continue;
    }
    process::close_on_exec(socket.native_handle());
    ++st->open;
    auto connection = answer(st, std::move(socket), head_by);
    (void)ovist_runtime::spawn(acceptor.get_executor(), std::move(connection));
  }
}

}  // namespace

MediaListener::MediaListener(std::shared_ptr<State> state, ovist_runtime::JoinHandle<void> accepting, std::string base, std::uint16_t port)
    : state_(std::move(state)), accepting_(std::move(accepting)), base_(std::move(base)), port_(port) {}

// The loop's pending accept ends, and the acceptor closes with the loop; connections under way
// finish their replies.
MediaListener::~MediaListener() { accepting_.abort(); }

std::expected<std::unique_ptr<MediaListener>, std::string> MediaListener::start(ovist_runtime::Runtime& runtime, std::shared_ptr<Cloud> cloud,
                                                                                std::shared_ptr<MediaScheme> media, std::vector<std::string> pages,
                                                                                ListenerLimits limits) {
  auto secret = make_secret();
  if (!secret) return std::unexpected(fmt::format("couldn't make the media listener's secret: {}", secret.error()));
  auto st = std::shared_ptr<State>(new State{runtime.blocking(), std::move(cloud), std::move(media), std::move(*secret), std::move(pages), 0, limits});
  const auto executor = runtime.executor();
  tcp::acceptor acceptor(executor);
  boost::system::error_code ec = listen_on_loopback(acceptor);
  tcp::endpoint local;
  if (!ec) local = acceptor.local_endpoint(ec);
  if (ec) return std::unexpected(fmt::format("couldn't listen on 127.0.0.1: {}", ec.message()));
  st->port = local.port();  // before any connection can read it
  std::string base = fmt::format("http://127.0.0.1:{}/{}", local.port(), st->secret);
  auto loop = accept_loop(st, std::move(acceptor));
  auto accepting = ovist_runtime::spawn(executor, std::move(loop));
  return std::unique_ptr<MediaListener>(new MediaListener(std::move(st), std::move(accepting), std::move(base), local.port()));
}

}  // namespace ovist_desktop::cloud::media
