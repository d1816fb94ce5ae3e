// The stand-in's server: one coroutine a connection on a strand of its own, HTTP/1.1 with
// keep-alive read by Beast's parser (bodies streamed in pieces, so a large upload is hashed as it
// comes), replies written by hand so that they can be delayed, held, trickled or cut.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <stdlib.h>

#include <fstream>

#include "protocol/text/ascii.h"
#include "stand_in_impl.h"

namespace ovist_recorder::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using asio::awaitable;

namespace stand_in {

// Defined with the gateway.
awaitable<void> serve_gateway_plain(CloudStandIn::Impl& impl, beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                    http::request<http::empty_body> request, SeenRequest seen);
// Takes over the connection for good: serve_http returns straight after it. The buffer goes along
// because it may already hold bytes the client sent behind its upgrade request.
awaitable<void> serve_gateway_tls(CloudStandIn::Impl& impl, ssl::stream<beast::tcp_stream>& stream,
                                  beast::flat_buffer& buffer, http::request<http::empty_body> request,
                                  SeenRequest seen);
// Defined with the web interface's account routes.
void add_account_web_routes(CloudStandIn::Impl& impl);
// Defined with the account library's media.
void add_account_media_routes(CloudStandIn::Impl& impl);

// Cuts a path or a pattern at its slashes and drops empty pieces, so leading, trailing and doubled
// slashes make no difference: `/v1//clips/` gives `v1`, `clips`, and `/` gives nothing. Routes and
// requests both go through here, which is what lets match() compare them piece by piece.
std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at <= path.size()) {
    const auto slash = path.find('/', at);
    const auto end = slash == std::string_view::npos ? path.size() : slash;
    if (end > at) out.emplace_back(path.substr(at, end - at));
    if (slash == std::string_view::npos) break;
    at = slash + 1;
  }
  return out;
}

// Nullopt means no match; an empty map means a match without placeholders. Both sides need the
// same number of segments, so `/v1/sessions/{id}` does not take `/v1/sessions/7/segments`. Values
// are handed on as they stood in the path, without percent decoding.
std::optional<std::map<std::string, std::string>> match(const Route& route, std::string_view path) {
  const auto parts = split_path(path);
  if (parts.size() != route.segments.size()) return std::nullopt;
  std::map<std::string, std::string> params;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto& want = route.segments[i];
    // The braces have to enclose at least one character. A bare `{}` is compared as literal text.
    if (want.size() > 2 && want.front() == '{' && want.back() == '}') params[want.substr(1, want.size() - 2)] = parts[i];
    else if (want != parts[i]) return std::nullopt;
  }
  return params;
}

// Turns `%XX` into its byte and `+` into a space, as in form-encoded queries: `a%20b+c` becomes `a
// b c`. A `%` with fewer than two characters behind it stays as it is.
std::string percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else if (text[i] == '+') {
      out += ' ';
    } else {
      out += text[i];
    }
  }
  return out;
}

// Splits at `&` and then at the first `=` of each item, so `a=b=c` gives `a` the value `b=c`, and
// `flag` alone gets an empty value. Decoding comes after the splitting; done earlier, an encoded
// `%26` or `%3D` would be taken for a separator. When a name repeats, its last value stays.
std::map<std::string, std::string> query_of(std::string_view query) {
  std::map<std::string, std::string> out;
  std::size_t at = 0;
  while (at < query.size()) {
    auto amp = query.find('&', at);
    if (amp == std::string_view::npos) amp = query.size();
    const auto item = query.substr(at, amp - at);
    const auto eq = item.find('=');
    if (eq == std::string_view::npos) out[percent_decoded(item)] = "";
    else out[percent_decoded(item.substr(0, eq))] = percent_decoded(item.substr(eq + 1));
    at = amp + 1;
  }
  return out;
}

// Writes two lowercase digits a byte, high half first: 0x0A becomes `0a`, so the text is always 2n
// long.
std::string hex(const unsigned char* bytes, std::size_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0x0F];
  }
  return out;
}

std::string md5_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_md5(), nullptr);
  return hex(digest, n);
}

std::string hmac_hex(std::string_view key, std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(text.data()),
       text.size(), digest, &n);
  return hex(digest, n);
}

// The argument counts random bytes, not characters: random_text(16) returns 32 hex digits.
std::string random_text(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  RAND_bytes(raw.data(), static_cast<int>(raw.size()));
  return hex(raw.data(), raw.size());
}

namespace {

// MD5 over a body that arrives in pieces, so that it need not be in memory as a whole. Call
// finish() once, after the last update(); the context is then used up.
struct Md5Stream {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  Md5Stream() { EVP_DigestInit_ex(ctx, EVP_md5(), nullptr); }
  ~Md5Stream() { EVP_MD_CTX_free(ctx); }
  void update(const char* p, std::size_t n) { EVP_DigestUpdate(ctx, p, n); }
  std::string finish() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx, digest, &n);
    return hex(digest, n);
  }
};

// Sleeps without blocking the thread, which goes on serving other connections. With as_tuple a
// cancelled wait comes back as a value and not as an exception, so the coroutine simply carries
// on.
awaitable<void> pause(std::chrono::milliseconds d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

// Waits until release() or the stand-in stops.
awaitable<void> held(CloudStandIn::Impl& impl, std::uint64_t epoch) {
  while (!impl.stopping.load() && impl.release_epoch() == epoch) co_await pause(std::chrono::milliseconds(5));
}

std::string lower(std::string_view s) { return ovist_protocol::text::ascii_lowered(s); }

// Builds the status line and headers by hand. A Content-Type among the reply's own headers, in any
// letter case, wins over content_type, and an empty body gets none. Content-Length is always that
// of the full body, even when a fault will cut the body short.
std::string reply_head(const StandInResponse& r, bool close) {
  std::string head = fmt::format("HTTP/1.1 {} {}\r\n", r.status, std::string_view(http::obsolete_reason(static_cast<http::status>(r.status))));
  bool typed = false;
  for (const auto& [name, value] : r.headers) {
    if (lower(name) == "content-type") typed = true;
    head += fmt::format("{}: {}\r\n", name, value);
  }
  if (!typed && !r.body.empty()) head += fmt::format("Content-Type: {}\r\n", r.content_type);
  head += fmt::format("Content-Length: {}\r\n", r.body.size());
  if (close) head += "Connection: close\r\n";
  head += "\r\n";
  return head;
}

// False means that the peer is gone or the socket failed; callers then end the connection. The
// bytes are not copied, so the caller's text has to live until the write has finished.
template <class Stream>
awaitable<bool> write_all(Stream& stream, std::string_view bytes) {
  auto written = co_await asio::async_write(stream, asio::buffer(bytes.data(), bytes.size()), asio::as_tuple(asio::use_awaitable));
  co_return !std::get<0>(written);
}

// Works on the TCP socket beneath any TLS layer, so a secured stream ends without a TLS close
// message. Errors are dropped because the peer may have closed first.
template <class Stream>
void close_stream(Stream& stream) {
  boost::system::error_code ignored;
  beast::get_lowest_layer(stream).socket().shutdown(tcp::socket::shutdown_both, ignored);
  beast::get_lowest_layer(stream).socket().close(ignored);
}

// One connection, request after request.
template <class Stream>
awaitable<void> serve_http(CloudStandIn::Impl& impl, Stream& stream) {
  // Lives outside the loop because one read can bring the start of the next request along with the
  // current one. A buffer for each request would lose those bytes.
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::buffer_body> parser;
    // Beast's default limit for request bodies is 1 MiB and would fail larger uploads. What is
    // kept in memory is bounded further down by keep_body_limit.
    parser.body_limit(boost::none);
    parser.header_limit(64 * 1024);
    auto got = co_await http::async_read_header(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
    // A client that closes an idle keep-alive connection also ends up here, as a read error, and
    // nothing is recorded for it.
    if (std::get<0>(got) || impl.stopping.load()) co_return;
    auto& req = parser.get();
    SeenRequest seen;
    seen.arrived = StandInClock::now();
    seen.method = std::string(req.method_string());
    seen.target = std::string(req.target());
    const auto q = seen.target.find('?');
    seen.path = seen.target.substr(0, q);
    if (q != std::string::npos) seen.query = query_of(std::string_view(seen.target).substr(q + 1));
    // Names are stored in lowercase, which SeenRequest::header() relies on.
    for (const auto& field : req) seen.headers.emplace_back(lower(field.name_string()), std::string(field.value()));

    auto route = impl.route_for(seen.method, seen.path);
    if (route) {
      seen.route = route->first.key();
      seen.params = route->second;
    }
    // Taken as soon as the headers are in, so a request uses up one count of its fault even if its
    // body never arrives whole.
    auto fault = impl.take_fault(seen.route);
    // Read before the body, so that a release() from here on counts for this request even if it
    // comes before the hold begins. Both holds below compare with this same number: one release()
    // frees the read hold and also lets a later reply hold pass.
    const auto epoch = impl.release_epoch();

    if (route && route->first.pattern == "/v1/gateway" && beast::websocket::is_upgrade(req)) {
      http::request<http::empty_body> upgrade_request(req.base());
      if constexpr (std::is_same_v<Stream, beast::tcp_stream>)
        co_await serve_gateway_plain(impl, stream, buffer, std::move(upgrade_request), std::move(seen));
      else
        co_await serve_gateway_tls(impl, stream, buffer, std::move(upgrade_request), std::move(seen));
      co_return;
    }

    // Such a client waits for this interim reply before it sends its body, so it has to go out
    // before the first body read.
    if (auto expect = seen.header("expect"); expect && lower(*expect) == "100-continue") {
      if (!co_await write_all(stream, "HTTP/1.1 100 Continue\r\n\r\n")) co_return;
    }
    const bool keep_whole = route && route->first.whole_body;
    Md5Stream md5;
    std::vector<char> chunk(64 * 1024);
    bool body_failed = false;
    bool read_held = false;
    while (!parser.is_done()) {
      // Stops reading once read_until bytes have been taken in; a mark of 0 holds before the first
      // body read. It happens once a request, and a body that ends short of the mark is not held
      // at all. bodies_held is up only during the wait, so a test can see that the hold has been
      // reached.
      if (fault && fault->read_until && !read_held && seen.body_size >= *fault->read_until) {
        read_held = true;
        ++impl.bodies_held;
        co_await held(impl, epoch);
        --impl.bodies_held;
      }
      std::size_t room = chunk.size();
      // Shrinks the last read before the hold so that the count stops exactly on the mark. With
      // read_until 100000 and the 65536-byte chunk, the first read takes at most 65536 and, if it
      // was full, the next at most 34464.
      if (fault && fault->read_until && !read_held) room = std::min<std::uint64_t>(room, *fault->read_until - seen.body_size);
      req.body().data = chunk.data();
      req.body().size = std::max<std::size_t>(room, 1);
      const std::size_t offered = req.body().size;
      auto read = co_await http::async_read_some(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
      auto ec = std::get<0>(read);
      // With buffer_body this code only says that the chunk is full while the body goes on. The
      // next round offers the chunk again.
      if (ec == http::error::need_buffer) ec = {};
      if (ec) {
        body_failed = true;
        break;
      }
      // The parser lowers size to the room that is left, so the difference is what arrived: 65536
      // offered and 65000 left means 536 bytes.
      const std::size_t n = offered - req.body().size;
      md5.update(chunk.data(), n);
      // Once a piece would pass the limit, that piece and the later ones are left out, while the
      // hash, the size and the timeline go on covering the whole body.
      if (keep_whole || seen.body_size + n <= impl.options.keep_body_limit) seen.body.append(chunk.data(), n);
      seen.body_size += n;
      // Each entry pairs a time with the running total, not with the size of the piece.
      seen.timeline.emplace_back(StandInClock::now(), seen.body_size);
    }
    // By now the text is only the front part of an oversized body. It is dropped so that handler
    // and log get either the whole body or nothing, never a fragment that looks complete. Swapping
    // with an empty string also gives the memory back, which clear() need not do.
    if (!keep_whole && seen.body_size > impl.options.keep_body_limit) std::string().swap(seen.body);
    seen.finished = StandInClock::now();
    seen.body_md5 = md5.finish();
    // An upload that broke off is still logged, with the size and MD5 of what came, but it gets no
    // reply and its handler does not run.
    if (body_failed) {
      impl.record(std::move(seen));
      co_return;
    }

    StandInResponse reply;
    // The order decides who answers. A fault's reply comes before routing and the token check, so
    // the handler and its side effects are skipped; the handler runs only for a known route whose
    // authorization holds.
    if (fault && fault->reply) {
      reply = *fault->reply;
    } else if (!route) {
      reply = StandInResponse::api_error(404, "notFound", fmt::format("no route for {} {}", seen.method, seen.path));
    } else if (route->first.auth == CloudStandIn::Auth::bearer && !impl.bearer_device(seen)) {
      reply = StandInResponse::api_error(401, "unauthorized", "the device token is not valid");
    } else {
      reply = route->first.handler(seen);
    }
    // Whole bodies were for the route; the log keeps what the size limit allows.
    if (keep_whole && seen.body_size > impl.options.keep_body_limit) std::string().swap(seen.body);
    if (fault && fault->no_etag)
      std::erase_if(reply.headers, [](const auto& h) { return lower(h.first) == "etag"; });
    // A cut body is shorter than its Content-Length, and the client could not tell where a next
    // reply begins, so the connection has to close after it.
    const bool keep_alive = req.keep_alive() && !(fault && fault->cut_after);
    // Logged before the delay, the hold and the reply, so a test can wait for the request with
    // wait_requests() and only then call release(). `seen` is moved from here and must not be read
    // below.
    impl.record(std::move(seen));

    if (fault && fault->delay.count() > 0) co_await pause(fault->delay);
    if (fault && fault->hold) co_await held(impl, epoch);
    if (impl.stopping.load()) co_return;

    if (!co_await write_all(stream, reply_head(reply, !keep_alive))) co_return;
    std::string_view body = reply.body;
    // The head has already announced the full size. With a body of 1000 bytes and cut_after 300,
    // the client reads `Content-Length: 1000`, gets 300 bytes and then the end of the connection.
    if (fault && fault->cut_after) body = body.substr(0, std::min<std::size_t>(*fault->cut_after, body.size()));
    // Without a trickle the body goes out in one piece. With trickle 4, a body of 10 bytes goes
    // out as 4, 4 and 2. The minimum of 1 keeps the step of the loop from being zero.
    const std::size_t piece = fault && fault->trickle > 0 ? fault->trickle : std::max<std::size_t>(body.size(), 1);
    for (std::size_t at = 0; at < body.size(); at += piece) {
      // Pauses fall between pieces, so the first one follows the head at once.
      if (at > 0 && fault && fault->trickle_every.count() > 0) co_await pause(fault->trickle_every);
      if (!co_await write_all(stream, body.substr(at, piece))) co_return;
    }
    if (!keep_alive) {
      close_stream(stream);
      co_return;
    }
  }
}

// Takes the socket by value because the coroutine runs on after the accept loop has moved to its
// next connection. The stream lives in this frame, so returning from any branch closes the
// connection.
awaitable<void> serve_connection(CloudStandIn::Impl* impl, tcp::socket socket) {
  beast::tcp_stream stream(std::move(socket));
  if (!impl->tls) {
    co_await serve_http(*impl, stream);
    co_return;
  }
  ssl::stream<beast::tcp_stream> secured(std::move(stream), *impl->tls);
  auto shaken = co_await secured.async_handshake(ssl::stream_base::server, asio::as_tuple(asio::use_awaitable));
  // A client that rejects the certificate, or speaks plain HTTP to the TLS port, ends here without
  // a trace in the request log.
  if (std::get<0>(shaken)) co_return;
  co_await serve_http(*impl, secured);
}

awaitable<void> accept_loop(CloudStandIn::Impl* impl) {
  for (;;) {
    // Each socket gets a strand of its own: several threads run the context, and the strand keeps
    // the steps of one connection from running at the same time.
    auto accepted = co_await impl->acceptor.async_accept(asio::make_strand(impl->io), asio::as_tuple(asio::use_awaitable));
    if (std::get<0>(accepted)) {
      // Ends the loop once stop() has begun or the acceptor is closed. Other accept errors concern
      // a single connection attempt, and the loop goes on.
      if (impl->stopping.load() || !impl->acceptor.is_open()) co_return;
      continue;
    }
    auto socket = std::move(std::get<1>(accepted));
    // Fetched before the socket is moved into the coroutine. It is the strand made above, so the
    // whole connection runs on it.
    const auto ex = socket.get_executor();
    asio::co_spawn(ex, serve_connection(impl, std::move(socket)), asio::detached);
  }
}

}  // namespace
}  // namespace stand_in

// Compares exactly against names stored in lowercase, so ask for `content-type`, not
// `Content-Type`. When a header repeats, the first one is returned.
std::optional<std::string> SeenRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (n == name) return v;
  return std::nullopt;
}

StandInResponse StandInResponse::json(unsigned status, std::string body) {
  StandInResponse r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

StandInResponse StandInResponse::empty(unsigned status) {
  StandInResponse r;
  r.status = status;
  return r;
}

// The doubled braces are fmt's way of writing a literal one: `notFound` and `gone` give
// `{"code":"notFound","message":"gone"}`.
StandInResponse StandInResponse::api_error(unsigned status, std::string_view code, std::string_view message) {
  return json(status, fmt::format(R"({{"code":"{}","message":"{}"}})", code, message));
}

StandInResponse StandInResponse::html(unsigned status, std::string body) {
  StandInResponse r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = "text/html";
  return r;
}

// The storage side's counterpart of api_error(): the same two values, but as an XML document.
StandInResponse StandInResponse::storage_error(unsigned status, std::string_view code, std::string_view message) {
  StandInResponse r;
  r.status = status;
  r.body = fmt::format("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>{}</Code><Message>{}</Message></Error>",
                       code, message);
  r.content_type = "application/xml";
  return r;
}

CloudStandIn::Impl::Impl(StandInOptions o) : options(std::move(o)) {}

// Does nothing after an earlier stop(). It matters when start() throws: the temporary folder made
// by then is still removed.
CloudStandIn::Impl::~Impl() { stop(); }

// Everything the connections read, such as the TLS context and the port, is set before the first
// thread runs, which is why they can read it without a lock.
void CloudStandIn::Impl::start() {
  if (options.tls) {
    auto names = options.certificate_names;
    if (names.empty()) names = {"127.0.0.1", "localhost"};
    const auto certs = stand_in::make_test_certificates(names);
    std::string dir = (std::filesystem::temp_directory_path() / "cloud-stand-in-XXXXXX").string();
    // mkdtemp replaces the six X in place with a unique ending, so `dir` holds the real folder
    // name only after this call.
    if (!::mkdtemp(dir.data())) throw std::runtime_error("cannot make the stand-in's folder");
    temp_dir = dir;
    ca_path = temp_dir / "ca.pem";
    // The unnamed stream is closed at the end of this statement, so the file is complete before
    // anyone can ask for its path.
    std::ofstream(ca_path) << certs.ca_pem;
    tls.emplace(ssl::context::tls_server);
    tls->use_certificate_chain(asio::buffer(certs.server_pem));
    tls->use_private_key(asio::buffer(certs.server_key_pem), ssl::context::pem);
  }
  acceptor.open(tcp::v4());
  acceptor.set_option(asio::socket_base::reuse_address(true));
  acceptor.bind({asio::ip::make_address_v4("127.0.0.1"), options.port});
  acceptor.listen();
  // Read back from the socket because with port 0 the system picks a free one.
  port = acceptor.local_endpoint().port();
  // Spawned before the threads start: run() returns at once when the context has no work. The
  // pending accept then keeps the threads busy until stop().
  asio::co_spawn(io, stand_in::accept_loop(this), asio::detached);
  for (unsigned i = 0; i < std::max(1u, options.threads); ++i) threads.emplace_back([this] { io.run(); });
}

// Only the first call does the work; later ones return at once. It joins the server's threads, so
// it must not be called from a route handler, which runs on one of them.
void CloudStandIn::Impl::stop() {
  if (stopping.exchange(true)) return;
  cv.notify_all();
  // Posted so that the acceptor is closed on a server thread and not on the caller's. The pending
  // accept then fails, and accept_loop sees `stopping` and ends.
  asio::post(io, [this] {
    boost::system::error_code ignored;
    acceptor.close(ignored);
  });
  // Connections in a hold or a pause see `stopping` within a few milliseconds; ones waiting to
  // read go when the context stops.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  io.stop();
  for (auto& t : threads) t.join();
  threads.clear();
  if (!temp_dir.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(temp_dir, ignored);
  }
}

// Within a list the route added first wins, so the order of adding matters where a literal and a
// `{name}` pattern fit the same path. The route is returned as a copy, so its handler runs without
// `m` held and stays valid if a test replaces the route meanwhile.
std::optional<std::pair<stand_in::Route, std::map<std::string, std::string>>> CloudStandIn::Impl::route_for(
    std::string_view method, std::string_view path) const {
  std::lock_guard lock(m);
  for (const auto* list : {&user_routes, &builtin_routes})
    for (const auto& r : *list)
      if (r.method == method)
        if (auto params = stand_in::match(r, path)) return std::pair{r, std::move(*params)};
  return std::nullopt;
}

// The copy is made before the count goes down, since the entry may be erased. With times 2, the
// first request leaves 1, the second erases the fault and the third gets none. Without times it
// stays until clear_faults() or a new fault for the route.
std::optional<StandInFault> CloudStandIn::Impl::take_fault(const std::string& route) {
  std::lock_guard lock(m);
  const auto it = faults.find(route);
  if (it == faults.end()) return std::nullopt;
  auto fault = it->second;
  if (it->second.times && --*it->second.times <= 0) faults.erase(it);
  return fault;
}

// The scheme has to be written exactly `Bearer ` with its space, seven characters, and the rest is
// looked up as the token. A missing header and an unknown token both give nullopt, which
// serve_http answers with 401.
std::optional<ovist_protocol::DeviceId> CloudStandIn::Impl::bearer_device(const SeenRequest& r) const {
  const auto auth = r.header("authorization");
  if (!auth || !auth->starts_with("Bearer ")) return std::nullopt;
  std::lock_guard lock(m);
  const auto it = tokens.find(auth->substr(7));
  if (it == tokens.end()) return std::nullopt;
  return it->second;
}

// Notifies after the lock is gone, so a test woken in wait_requests() can take it straight away.
void CloudStandIn::Impl::record(SeenRequest r) {
  {
    std::lock_guard lock(m);
    seen.push_back(std::move(r));
  }
  cv.notify_all();
}

std::uint64_t CloudStandIn::Impl::release_epoch() const {
  std::lock_guard lock(m);
  return released;
}

// Splits the pattern once here, so that matching a request only has to split its path. Nothing is
// replaced: of two built-in routes with the same pattern, the earlier one answers.
void CloudStandIn::Impl::builtin(std::string method, std::string pattern, Handler handler, Auth auth, bool whole_body) {
  stand_in::Route r{std::move(method), pattern, stand_in::split_path(pattern), std::move(handler), auth, whole_body};
  std::lock_guard lock(m);
  builtin_routes.push_back(std::move(r));
}

// All routes are in place before start() opens the port, so no request can meet a half-filled
// table.
CloudStandIn::CloudStandIn(StandInOptions options) : impl_(std::make_shared<Impl>(std::move(options))) {
  impl_->add_account_routes();
  impl_->add_storage_routes();
  impl_->add_gateway_route();
  impl_->add_playback_routes();
  impl_->add_sync_routes();
  impl_->add_ingest_routes();
  impl_->add_relay_routes();
  impl_->add_session_segment_routes();
  impl_->add_clip_transfer_routes();
  // The web interface's routes last: the recorder's own (`/v1/devices/me/...`) come first.
  stand_in::add_account_web_routes(*impl_);
  stand_in::add_account_media_routes(*impl_);
  impl_->start();
}

CloudStandIn::~CloudStandIn() { impl_->stop(); }

std::string CloudStandIn::url() const {
  return fmt::format("{}://127.0.0.1:{}", impl_->options.tls ? "https" : "http", impl_->port);
}

unsigned short CloudStandIn::port() const { return impl_->port; }

std::size_t CloudStandIn::bodies_held() const { return impl_->bodies_held.load(); }

std::filesystem::path CloudStandIn::ca_file() const { return impl_->ca_path; }

// Replaces an earlier user route with the same method and pattern text. A built-in route of that
// key stays but is hidden, as user routes are searched first. `whole_body` is false here, so the
// handler sees an empty body when the request exceeds keep_body_limit.
void CloudStandIn::on(std::string method, std::string pattern, Handler handler, Auth auth) {
  stand_in::Route r{std::move(method), pattern, stand_in::split_path(pattern), std::move(handler), auth, false};
  std::lock_guard lock(impl_->m);
  std::erase_if(impl_->user_routes, [&](const stand_in::Route& o) { return o.key() == r.key(); });
  impl_->user_routes.push_back(std::move(r));
}

// `route` is a route's key, method and pattern with the placeholders left in, such as `GET
// /v1/sessions/{id}/segments`, not the path of one request. A second fault for the same route
// replaces the first.
void CloudStandIn::fault(std::string route, StandInFault fault) {
  std::lock_guard lock(impl_->m);
  impl_->faults[std::move(route)] = std::move(fault);
}

// Requests that have already taken their fault keep their copy and still act on it.
void CloudStandIn::clear_faults() {
  std::lock_guard lock(impl_->m);
  impl_->faults.clear();
}

// Frees the requests that read the counter before this call; they notice at their next poll, about
// 5 ms later. Requests that come afterwards start from the new number and wait for the next
// release().
void CloudStandIn::release() {
  std::lock_guard lock(impl_->m);
  ++impl_->released;
}

std::vector<SeenRequest> CloudStandIn::requests() const {
  std::lock_guard lock(impl_->m);
  return impl_->seen;
}

std::vector<SeenRequest> CloudStandIn::requests(std::string_view route) const {
  std::lock_guard lock(impl_->m);
  std::vector<SeenRequest> out;
  for (const auto& r : impl_->seen)
    if (r.route == route) out.push_back(r);
  return out;
}

bool CloudStandIn::wait_requests(std::string_view route, std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->m);
  return impl_->cv.wait_for(lock, timeout, [&] {
    return static_cast<std::size_t>(std::count_if(impl_->seen.begin(), impl_->seen.end(),
                                                  [&](const SeenRequest& r) { return r.route == route; })) >= n;
  });
}

// Lets the system pick a free port and closes it again, so connections to it are refused as long
// as no other program takes it.
unsigned short closed_port() {
  asio::io_context io;
  tcp::acceptor acceptor(io, {asio::ip::make_address_v4("127.0.0.1"), 0});
  const auto port = acceptor.local_endpoint().port();
  acceptor.close();
  return port;
}

}  // namespace ovist_recorder::testing
