// The stand-in's routes over Beast's synchronous HTTP, one connection at a time.
#include "cloud_stand_in.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <fmt/format.h>

#include "cloud/signin/login.h"
#include "loopback.h"
#include "protocol/json.h"

namespace ovist_desktop::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace urls = boost::urls;
namespace json = ovist_protocol::json;

namespace {

// The token request as the client sends it: fields() maps the camelCase "codeVerifier" of the JSON
// onto code_verifier, so that spelling is what from_json looks for.
struct TokenBody {
  std::string code;
  std::string code_verifier;
  static constexpr std::string_view kJsonName = "TokenBody";
  static constexpr auto fields() { return json::fields(json::field("code", &TokenBody::code), json::field("codeVerifier", &TokenBody::code_verifier)); }
};

// The doubled braces come out as single ones. code and message are put in unescaped, so pass text
// without quotes or backslashes.
StandInAnswer api_error(int status, std::string_view code, std::string_view message) {
  return {status, "application/json", fmt::format(R"({{"code":"{}","message":"{}"}})", code, message)};
}

}  // namespace

// The listener has to exist before the thread starts, since serve() accepts on it straight away.
CloudStandIn::CloudStandIn() {
  listener_ = loopback_listener(port_);
  thread_ = std::thread([this] { serve(); });
}

// The order matters: releasing the media wakes a handler held in handle(), and stopping_ is set
// before the shutdown so that the accept it interrupts sees the flag and serve() returns. Without
// either, join() could wait a long time.
CloudStandIn::~CloudStandIn() {
  release_media();
  stopping_ = true;
  ::shutdown(listener_, SHUT_RDWR);
  ::close(listener_);
  thread_.join();
}

std::string CloudStandIn::origin() const { return fmt::format("http://127.0.0.1:{}", port_); }

// Stays in force for later logins too: handle() reads the error without clearing it.
void CloudStandIn::fail_login(std::string error) {
  std::lock_guard g(m_);
  login_error_ = std::move(error);
}
// Used up by the next token request, whatever its body; the one after that goes through the real
// code exchange again.
void CloudStandIn::answer_token(StandInAnswer answer) {
  std::lock_guard g(m_);
  token_answer_ = std::move(answer);
}
// Adds a bearer token beside those the token route hands out, so a test can call the signed-in
// routes without logging in first.
void CloudStandIn::accept_token(std::string token) {
  std::lock_guard g(m_);
  tokens_.push_back(std::move(token));
}
// A copy taken under the lock, since the serving thread may append to the list meanwhile.
std::vector<CloudStandIn::Seen> CloudStandIn::seen() {
  std::lock_guard g(m_);
  return seen_;
}

void CloudStandIn::media(std::string bytes, bool relative) {
  std::lock_guard g(m_);
  media_ = std::move(bytes);
  relative_ = relative;
}
// Holds storage requests by their first byte: with 1000, "bytes=0-" is answered in full and
// "bytes=1000-" waits for release_media().
void CloudStandIn::hold_media_from(std::size_t from) {
  std::lock_guard g(m_);
  hold_from_ = from;
}
void CloudStandIn::release_media() {
  {
    std::lock_guard g(m_);
    hold_from_.reset();
  }
  // Notified after the lock is dropped, so the woken handler can take it at once.
  released_.notify_all();
}
void CloudStandIn::page(std::string html) {
  std::lock_guard g(m_);
  page_ = std::move(html);
}
// Storage addresses carry the generation they were issued in, so those handed out earlier now get
// 403 until the client asks the media route for a new one.
void CloudStandIn::expire_storage() {
  std::lock_guard g(m_);
  ++storage_generation_;
}

// Answers one request, trying the routes in order and ending in 404. location and content_range
// are filled where a route has them and otherwise stay as passed; serve() turns non-empty ones
// into headers. m_ is held throughout, except while held media waits.
StandInAnswer CloudStandIn::handle(const std::string& method, const std::string& target, const std::string& authorization,
                                   const std::string& range, const std::string& body, std::string& location, std::string& content_range) {
  std::unique_lock g(m_);
  // Recorded before the target is parsed, so refused and malformed requests show up in seen() as
  // well.
  seen_.push_back({method, target, authorization, range});
  auto u = urls::parse_origin_form(target);
  if (!u) return api_error(400, "badRequest", "bad target");
  const std::string path(u->path());
  if (method == "GET" && (path == "/v1/auth/steam/login" || path == "/v1/auth/discord/login")) {
    auto redirect = cloud::signin::query_param(target, "redirectUri");
    auto challenge = cloud::signin::query_param(target, "codeChallenge");
    if (!redirect || !challenge) return api_error(400, "badRequest", "redirectUri and codeChallenge are required");
    urls::url back(*redirect);
    if (login_error_) {
      back.params().append({"code", ""});
      back.params().append({"error", *login_error_});
    } else {
      const std::string code = fmt::format("code-{}", ++issued_);
      // The challenge is kept under its code, for the token route to compare with the verifier.
      challenges_[code] = *challenge;
      back.params().append({"code", code});
    }
    // The state comes back untouched, as a provider sends it.
    if (auto state = cloud::signin::query_param(target, "state")) back.params().append({"state", *state});
    location = std::string(back.buffer());
    return {302, "text/plain", ""};
  }
  if (method == "POST" && path == "/v1/auth/desktop/token") {
    if (token_answer_) return *std::exchange(token_answer_, std::nullopt);
    auto req = json::from_json<TokenBody>(body);
    if (!req) return api_error(400, "badRequest", "unreadable token request");
    auto it = challenges_.find(req->code);
    if (it == challenges_.end()) return api_error(400, "badRequest", "unknown or used code");
    const bool match = cloud::signin::challenge_of(req->code_verifier) == it->second;
    // Erased before the result is looked at: a code works once, and a wrong verifier spends it
    // too.
    challenges_.erase(it);
    if (!match) return api_error(400, "badRequest", "the code verifier doesn't match");
    const std::string token = fmt::format("session-{}", issued_);
    tokens_.push_back(token);
    return {200, "application/json", fmt::format(R"({{"token":"{}","expiresAt":1900000000000}})", token)};
  }
  if (method == "POST" && path == "/v1/devices/pairing-codes") {
    if (!authorization.starts_with("Bearer ") ||
        std::find(tokens_.begin(), tokens_.end(), authorization.substr(7)) == tokens_.end())
      return api_error(401, "unauthorized", "sign in again");
    return {200, "application/json", R"({"code":"PAIR-1234","expiresAt":1900000000000})"};
  }
  const bool media_route = path.starts_with("/v1/clips/") || path.starts_with("/v1/sessions/") || path.starts_with("/v1/playbacks/");
  if (method == "GET" && media_route) {
    if (!authorization.starts_with("Bearer ") ||
        std::find(tokens_.begin(), tokens_.end(), authorization.substr(7)) == tokens_.end())
      return api_error(401, "unauthorized", "sign in again");
    const std::string storage = fmt::format("/storage/{}{}", storage_generation_, path);
    location = relative_ ? storage : origin() + storage;
    return {302, "text/plain", ""};
  }
  if (method == "GET" && path.starts_with("/storage/")) {
    // The 9 skips "/storage/", and atoi stops at the next slash: "/storage/2/v1/clips/a" gives 2.
    const int generation = std::atoi(path.c_str() + 9);
    if (generation != storage_generation_) return {403, "application/xml", "<Error>expired</Error>"};
    // A client that carries its bearer token along through the redirect fails here.
    if (!authorization.empty()) return {400, "application/xml", "<Error>no authorization here</Error>"};
    // With no media, last wraps round, but first is then not below the size of 0 and the answer is
    // 416.
    std::size_t first = 0, last = media_.size() - 1;
    if (range.starts_with("bytes=")) {
      // stoull stops at the dash: "bytes=100-199" gives first 100 and last 199, while "bytes=100-"
      // leaves last at the final byte. An end past the media is cut to it.
      first = std::stoull(range.substr(6));
      const auto dash = range.find('-');
      if (dash + 1 < range.size()) last = std::min<std::size_t>(last, std::stoull(range.substr(dash + 1)));
    }
    if (first >= media_.size()) return {416, "text/plain", ""};
    // The wait gives up m_, so release_media() can get in; after 30 seconds the answer goes out
    // anyway.
    if (hold_from_ && first >= *hold_from_) released_.wait_for(g, std::chrono::seconds(30), [&] { return !hold_from_ || first < *hold_from_; });
    content_range = fmt::format("bytes {}-{}/{}", first, last, media_.size());
    const bool picture = path.ends_with("/thumbnail") || path.find("/filmstrip/") != std::string::npos;
    return {range.empty() ? 200 : 206, picture ? "image/jpeg" : "video/mp4", media_.substr(first, last - first + 1)};
  }
  if (method == "GET" && path == "/page.html" && !page_.empty()) return {200, "text/html", page_};
  return api_error(404, "notFound", "no such route");
}

// bits is the pace in bits per second, unpaced when empty; stall_after is how many body bytes go
// out before silence. A download already running keeps the settings it began with.
void CloudStandIn::speed_test(std::optional<std::uint64_t> bits, std::optional<std::size_t> stall_after) {
  std::lock_guard g(m_);
  speed_test_bits_ = bits;
  speed_test_stall_ = stall_after;
}

void CloudStandIn::send_speed_test(int fd, std::uint64_t bytes) {
  std::optional<std::uint64_t> bits;
  std::optional<std::size_t> stall;
  {
    // Copied so that the lock isn't held during a long send.
    std::lock_guard g(m_);
    bits = speed_test_bits_;
    stall = speed_test_stall_;
  }
  const std::string head = fmt::format(
      "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: {}\r\nConnection: close\r\n\r\n", bytes);
  // MSG_NOSIGNAL turns a client that has hung up into a failed send instead of a SIGPIPE that
  // would end the test process.
  if (::send(fd, head.data(), head.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(head.size())) return;
  const std::string block(64u << 10, 'x');
  const auto start = std::chrono::steady_clock::now();
  // A stall at or beyond the full size is no stall. A shorter one still announces the full
  // Content-Length, so the client goes on waiting for the rest.
  const std::uint64_t until = stall ? std::min<std::uint64_t>(*stall, bytes) : bytes;
  for (std::uint64_t sent = 0; sent < until && !stopping_;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), until - sent));
    const auto wrote = ::send(fd, block.data(), n, MSG_NOSIGNAL);
    if (wrote <= 0) return;
    sent += static_cast<std::uint64_t>(wrote);
    speed_test_sent_ += static_cast<std::uint64_t>(wrote);
    // Paced against the start, so a late block is made up for by the next: at 8,000,000 bits per
    // second, 65,536 bytes are due after 65,536 microseconds.
    if (bits) std::this_thread::sleep_until(start + std::chrono::microseconds(sent * 8 * 1'000'000 / *bits));
  }
  // Stalled: nothing more until the client goes or the stand-in ends.
  while (until < bytes && !stopping_) {
    pollfd p{fd, POLLRDHUP, 0};
    // POLLRDHUP reports the client closing its end; the 50 ms timeout lets stopping_ be checked
    // again.
    if (::poll(&p, 1, 50) > 0) return;
  }
}

// Takes one request per connection, and the next connection waits until it is finished: held media
// or a stalled speed test keeps all others waiting.
void CloudStandIn::serve() {
  asio::io_context io;
  while (!stopping_) {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping_) return;
      continue;
    }
    asio::ip::tcp::socket socket(io);
    // From here the socket owns fd and closes it at the end of the pass, on each continue as well.
    socket.assign(asio::ip::tcp::v4(), fd);
    beast::flat_buffer buffer;
    http::request<http::string_body> req;
    beast::error_code ec;
    http::read(socket, buffer, req, ec);
    if (ec) continue;
    // Handled outside handle(), which returns a whole body and holds m_; this one is streamed at a
    // pace.
    if (auto target = urls::parse_origin_form(req.target());
        target && req.method() == http::verb::get && target->path() == "/v1/ingest/speedtest/download") {
      std::uint64_t bytes = 0;
      // A missing or non-numeric count gives 0, and so an empty body.
      if (auto it = target->params().find("bytes"); it != target->params().end()) bytes = std::strtoull((*it).value.c_str(), nullptr, 10);
      {
        std::lock_guard g(m_);
        // handle() isn't reached on this path, so the request is recorded here.
        seen_.push_back({std::string(req.method_string()), std::string(req.target()), std::string(req[http::field::authorization]), ""});
      }
      send_speed_test(socket.native_handle(), bytes);
      socket.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
      continue;
    }
    std::string location, content_range;
    auto a = handle(std::string(req.method_string()), std::string(req.target()), std::string(req[http::field::authorization]),
                    std::string(req[http::field::range]), req.body(), location, content_range);
    http::response<http::string_body> res{static_cast<http::status>(a.status), 11};
    res.set(http::field::content_type, a.content_type);
    if (!location.empty()) res.set(http::field::location, location);
    if (!content_range.empty()) res.set(http::field::content_range, content_range);
    if (!content_range.empty()) res.set(http::field::accept_ranges, "bytes");
    res.body() = a.body;
    res.prepare_payload();
    // Tells the client to open a new connection for its next request, as this one is read once and
    // then closed.
    res.keep_alive(false);
    http::write(socket, res, ec);
    socket.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
  }
}

}  // namespace ovist_desktop::testing
