// The stand-in Corvane service: one thread a connection, Beast's synchronous reads and writes.
#include "stand_in/stand_in.h"

#include <fmt/format.h>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <cctype>

namespace ovist_corvane::testing {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;

constexpr std::string_view kTokenPath = "/oauth/token";
constexpr std::string_view kApiBase = "/api/";

std::string base64url(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : bytes) {
    bits = (bits << 8) | static_cast<unsigned char>(c);
    count += 8;
    while (count >= 6) {
      count -= 6;
      out += kAlphabet[(bits >> count) & 0x3F];
    }
  }
  if (count > 0) out += kAlphabet[(bits << (6 - count)) & 0x3F];
  return out;
}

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::optional<StandInCorvane::Route> route_of(std::string_view method, std::string_view target) {
  const std::string_view path = target.substr(0, target.find('?'));
  if (method == "POST" && path == kTokenPath) return StandInCorvane::Route::token;
  if (method != "GET" || !path.starts_with(kApiBase)) return std::nullopt;
  const std::string_view rest = path.substr(kApiBase.size());
  if (rest == "v1/shared/profile") return StandInCorvane::Route::profile;
  if (rest == "v1/discovery/roundstats") return StandInCorvane::Route::rounds;
  return std::nullopt;
}

std::optional<StandInCorvane::Route> route_named(std::string_view name) {
  if (name == "token") return StandInCorvane::Route::token;
  if (name == "profile") return StandInCorvane::Route::profile;
  if (name == "rounds") return StandInCorvane::Route::rounds;
  return std::nullopt;
}

std::string query_value(std::string_view target, std::string_view name) {
  const auto q = target.find('?');
  if (q == std::string_view::npos) return {};
  std::string_view rest = target.substr(q + 1);
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    const auto eq = pair.find('=');
    if (pair.substr(0, eq) == name) return eq == std::string_view::npos ? std::string() : std::string(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return {};
}

}  // namespace

StandInCorvane::StandInCorvane() {
  acceptor_.open(asio::ip::tcp::v4());
  acceptor_.set_option(asio::socket_base::reuse_address(true));
  acceptor_.bind({asio::ip::make_address_v4("127.0.0.1"), 0});
  acceptor_.listen();
  port_ = acceptor_.local_endpoint().port();
  accept();
  io_thread_ = std::thread([this] { io_.run(); });
}

StandInCorvane::~StandInCorvane() {
  {
    std::lock_guard lk(m_);
    stopping_ = true;
  }
  cv_.notify_all();
  asio::post(io_, [this] { acceptor_.close(); });
  io_thread_.join();
  for (auto& t : connections_) t.join();
}

std::string StandInCorvane::token_url() const { return fmt::format("http://127.0.0.1:{}{}", port_, kTokenPath); }
std::string StandInCorvane::api_url() const { return fmt::format("http://127.0.0.1:{}{}", port_, kApiBase); }

void StandInCorvane::script(Route route, std::optional<Reply> reply) {
  std::lock_guard lk(m_);
  if (reply) scripted_[route] = std::move(*reply);
  else scripted_.erase(route);
}

void StandInCorvane::script_next(Route route, Reply reply) {
  std::lock_guard lk(m_);
  next_[route].push_back(std::move(reply));
}

void StandInCorvane::release() {
  {
    std::lock_guard lk(m_);
    ++releases_;
  }
  cv_.notify_all();
}

std::vector<StandInCorvane::Seen> StandInCorvane::seen() const {
  std::lock_guard lk(m_);
  return seen_;
}

std::size_t StandInCorvane::count(Route route) const {
  std::lock_guard lk(m_);
  std::size_t n = 0;
  for (const auto& s : seen_) n += s.route == route ? 1 : 0;
  return n;
}

bool StandInCorvane::wait_for(Route route, std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lk(m_);
  return cv_.wait_for(lk, timeout, [&] {
    std::size_t got = 0;
    for (const auto& s : seen_) got += s.route == route ? 1 : 0;
    return got >= n;
  });
}

std::string StandInCorvane::access_token(std::int64_t exp_seconds, std::string_view sub) {
  return fmt::format("{}.{}.{}", base64url(R"({"alg":"none","typ":"JWT"})"),
                     base64url(fmt::format(R"({{"exp":{},"sub":"{}"}})", exp_seconds, sub)), base64url("stand-in"));
}

std::string StandInCorvane::token_body(std::string_view access, std::optional<std::int64_t> expires_in) {
  if (!expires_in) return fmt::format(R"({{"access_token":"{}","token_type":"Bearer"}})", access);
  return fmt::format(R"({{"access_token":"{}","token_type":"Bearer","expires_in":{}}})", access, *expires_in);
}

std::string StandInCorvane::rounds_body(std::int64_t now) {
  constexpr std::int64_t kFive = 300'000;
  return fmt::format(
      R"({{"roundStats":[)"
      R"({{"roundId":"r-1","tournamentId":"t-1","startTime":{},"endTime":{},"mapVariant":"MapVariant_Tollrun_01",)"
      R"("gameMode":"GM_Duo","roundWon":true,"tournamentWon":false,"kills":3,"deaths":1,"dbnos":2,)"
      R"("damageDone":410.5,"revivesDone":1,"respawnsDone":0}},)"
      R"({{"roundId":"r-2","tournamentId":"t-1","startTime":{},"endTime":{},"mapVariant":"MapVariant_Tollrun_01",)"
      R"("gameMode":"GM_Duo","roundWon":false,"tournamentWon":false,"kills":1,"deaths":1,"dbnos":0,)"
      R"("damageDone":120,"revivesDone":0,"respawnsDone":1}}]}})",
      now - 2 * kFive, now - kFive, now - kFive, now);
}

StandInCorvane::Reply StandInCorvane::answer(Route route, const Seen&) {
  std::unique_lock lk(m_);
  Reply reply;
  if (auto& queued = next_[route]; !queued.empty()) {
    reply = std::move(queued.front());
    queued.pop_front();
  } else if (auto found = scripted_.find(route); found != scripted_.end()) {
    reply = found->second;
  } else {
    const auto now = now_ms();
    switch (route) {
      case Route::token:
        reply.body = token_body(access_token(now / 1000 + 3600, "corvane-subject-1"));
        break;
      case Route::profile:
        reply.body = R"({"corvaneName":"Player#0042"})";
        break;
      case Route::rounds:
        reply.body = rounds_body(now);
        break;
    }
  }
  if (reply.held) {
    const auto seen_releases = releases_;
    cv_.wait(lk, [&] { return stopping_ || releases_ != seen_releases; });
  }
  return reply;
}

std::optional<std::string> StandInCorvane::control(const std::string& method, const std::string& target,
                                                   const std::string& body) {
  const std::string_view path = std::string_view(target).substr(0, target.find('?'));
  constexpr std::string_view kScript = "/stand-in/script/";
  if (method == "GET" && path == "/stand-in/log") {
    std::string out;
    for (const auto& s : seen()) out += fmt::format("{} {}\n", s.method, s.target);
    return out;
  }
  if (method == "POST" && path == "/stand-in/release") {
    release();
    return std::string();
  }
  if (method == "POST" && path.starts_with(kScript)) {
    const auto route = route_named(path.substr(kScript.size()));
    if (!route) return std::nullopt;
    const std::string status = query_value(target, "status");
    if (status == "default") {
      script(*route, std::nullopt);
      return std::string();
    }
    Reply reply;
    reply.status = status.empty() ? 200 : static_cast<unsigned>(std::stoul(status));
    reply.body = body;
    reply.held = query_value(target, "held") == "1";
    if (query_value(target, "once") == "1") script_next(*route, std::move(reply));
    else script(*route, std::move(reply));
    return std::string();
  }
  return std::nullopt;
}

void StandInCorvane::accept() {
  acceptor_.async_accept([this](boost::system::error_code ec, asio::ip::tcp::socket socket) {
    if (ec) return;
    connections_.emplace_back([this, s = std::move(socket)]() mutable { serve(std::move(s)); });
    accept();
  });
}

void StandInCorvane::serve(asio::ip::tcp::socket socket) {
  boost::beast::flat_buffer buffer;
  http::request<http::string_body> req;
  boost::system::error_code ec;
  http::read(socket, buffer, req, ec);
  if (ec) return;
  const std::string method(req.method_string());
  const std::string target(req.target());
  http::response<http::string_body> res{http::status::not_found, 11};
  res.set(http::field::content_type, "application/json");
  if (auto handled = control(method, target, req.body())) {
    res.result(http::status::ok);
    res.set(http::field::content_type, "text/plain");
    res.body() = std::move(*handled);
  } else if (const auto route = route_of(method, target)) {
    Seen seen{*route, method, target, req.body(), {}};
    for (const auto& field : req) {
      std::string name(field.name_string());
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      seen.headers[name] = std::string(field.value());
    }
    {
      std::lock_guard lk(m_);
      seen_.push_back(seen);
    }
    cv_.notify_all();
    Reply reply = answer(*route, seen);
    res.result(static_cast<http::status>(reply.status));
    res.set(http::field::content_type, reply.content_type);
    res.body() = std::move(reply.body);
  } else {
    res.body() = R"({"error":"no such route"})";
  }
  res.keep_alive(false);
  res.prepare_payload();
  http::write(socket, res, ec);
  socket.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
}

}  // namespace ovist_corvane::testing
