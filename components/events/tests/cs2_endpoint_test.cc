// The game-state endpoint on 127.0.0.1, run as the engine runs it on the runtime's io_context,
// posted to by a Beast client and by curl; observations arrive on a real observation queue.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <poll.h>

#include "events/sources/cs2/gsi_endpoint.h"
#include "events/sources/event_source.h"
#include "runtime/mpsc.h"
#include "runtime/runtime.h"
#include "support/captured_log.h"
#include "support/other_user_request.h"
#include "support/peer_close.h"

namespace ovist_events::sources::cs2::gsi {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace fs = std::filesystem;
namespace observed = engine::observed;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using ovist_runtime::testing::closed_within;

constexpr const char* kToken = "9f1c2ab0d4e84a7b8c6d5e4f3a2b1c0d";
const std::string kAuth = std::string(R"({"auth":{"token":")") + kToken + R"("}})";

std::uint16_t free_port() {
  asio::io_context io;
  tcp::acceptor a(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  return a.local_endpoint().port();
}

struct Reply {
  unsigned status = 0;
  std::string body;
};

// One request on a fresh connection.
Reply request(std::uint16_t port, http::verb verb, std::string_view target, std::optional<std::string> type,
              std::string body) {
  asio::io_context io;
  tcp::socket s(io);
  s.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
  http::request<http::string_body> req{verb, target, 11};
  req.set(http::field::host, "127.0.0.1");
  if (type) req.set(http::field::content_type, *type);
  req.body() = std::move(body);
  req.prepare_payload();
  http::write(s, req);
  beast::flat_buffer b;
  http::response<http::string_body> res;
  http::read(s, b, res);
  return {res.result_int(), res.body()};
}

Reply post(std::uint16_t port, std::string body, std::optional<std::string> type = "application/json") {
  return request(port, http::verb::post, "/", std::move(type), std::move(body));
}

// curl's reply: the body, then the status on the last line.
Reply curl(std::uint16_t port, const std::string& body, const std::string& extra = "") {
  const fs::path file = fs::temp_directory_path() / ("halvane-gsi-" + std::to_string(::getpid()) + ".json");
  std::ofstream(file, std::ios::binary) << body;
  const std::string cmd = "curl -s -S -o - -w '\\n%{http_code}' -H 'Content-Type: application/json' " + extra +
                          " --data-binary @" + file.string() + " http://127.0.0.1:" + std::to_string(port) + "/";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  fs::remove(file);
  const auto nl = out.rfind('\n');
  if (nl == std::string::npos) return {0, out};
  return {static_cast<unsigned>(std::stoul(out.substr(nl + 1))), out.substr(0, nl)};
}

bool accepts(const asio::ip::address& address, std::uint16_t port) {
  asio::io_context io;
  tcp::socket s(io);
  boost::system::error_code ec;
  s.connect(tcp::endpoint(address, port), ec);
  return !ec;
}

class Cs2Endpoint : public ::testing::Test {
 protected:
  ovist_runtime::Runtime rt;
  std::uint16_t port = free_port();
  std::optional<ovist_runtime::mpsc::Receiver<engine::Observation>> rx;
  ovist_runtime::CancellationSource cancel;
  std::unique_ptr<Cs2GsiSource> source;
  std::optional<ovist_runtime::JoinHandle<SourceResult>> run;

  void start(pack::NameTable names = {}) {
    auto [tx, r] = ovist_runtime::mpsc::unbounded_channel<engine::Observation>();
    rx.emplace(std::move(r));
    source = std::make_unique<Cs2GsiSource>(kToken, std::move(names), port);
    run.emplace(rt.spawn(source->run(engine::ObservationSender(std::move(tx), GameEventSource::official_api),
                                     cancel.token())));
    wait_listening();
  }
  // The endpoint as the source runs it, on shortened time limits.
  void start_with(GsiTimeouts timeouts) {
    auto [tx, r] = ovist_runtime::mpsc::unbounded_channel<engine::Observation>();
    rx.emplace(std::move(r));
    run.emplace(rt.spawn(serve_gsi(kToken, {}, port, engine::ObservationSender(std::move(tx), GameEventSource::official_api),
                                   cancel.token(), timeouts)));
    wait_listening();
  }
  void wait_listening() {
    for (int i = 0; i < 200 && !accepts(asio::ip::address_v4::loopback(), port); ++i) std::this_thread::sleep_for(10ms);
  }

  SourceResult stop() {
    cancel.cancel();
    auto r = rt.block_on(run->join());
    EXPECT_TRUE(r) << "the source task itself ended";
    return r ? *r : SourceResult{};
  }

  std::vector<engine::Observation> received() {
    std::vector<engine::Observation> out;
    while (auto o = rx->try_recv()) out.push_back(std::move(*o));
    return out;
  }

  void TearDown() override {
    if (run && !cancel.is_cancelled()) stop();
  }
};

TEST_F(Cs2Endpoint, RequestsAreAnsweredByRouteContentTypeLengthSyntaxFitAndToken) {
  start();
  const std::string parse = "Failed to parse the request body as JSON: ";
  const std::string fit = "Failed to deserialize the JSON body into the target type: ";
  const std::string type = "Expected request with `Content-Type: application/json`";
  std::string over(kBodyLimit + 1, ' ');
  std::string at_limit(kBodyLimit, ' ');
  at_limit.replace(0, kAuth.size(), kAuth);
  struct Case {
    const char* name;
    http::verb verb;
    const char* target;
    std::optional<std::string> type;
    std::string body;
    unsigned status;
    std::string text;
  };
  const Case cases[] = {
      {"not JSON", http::verb::post, "/", "text/plain", kAuth, 415, type},
      {"no content type", http::verb::post, "/", std::nullopt, kAuth, 415, type},
      {"JSON with a charset", http::verb::post, "/", "application/json; charset=utf-8", kAuth, 200, ""},
      {"a +json type", http::verb::post, "/", "application/x+json", kAuth, 200, ""},
      {"upper case", http::verb::post, "/", "Application/JSON", kAuth, 200, ""},
      {"json as a type, not a subtype", http::verb::post, "/", "json/application", kAuth, 415, type},
      {"one byte over", http::verb::post, "/", "application/json", over, 413,
       "Failed to buffer the request body: length limit exceeded"},
      {"one byte over, not JSON", http::verb::post, "/", "text/plain", over, 415, type},
      {"exactly the limit", http::verb::post, "/", "application/json", at_limit, 200, ""},
      {"empty", http::verb::post, "/", "application/json", "", 400,
       parse + "EOF while parsing a value at line 1 column 0"},
      {"trailing", http::verb::post, "/", "application/json", kAuth + " x", 400,
       parse + "trailing characters at line 1 column " + std::to_string(kAuth.size() + 2)},
      {"fractional round", http::verb::post, "/", "application/json", R"({"map":{"round":5.0}})", 422,
       fit + "map.round: invalid type: floating point `5.0`, expected u32 at line 1 column 19"},
      {"negative score", http::verb::post, "/", "application/json", R"({"map":{"team_t":{"score":-1}}})", 422,
       fit + "map.team_t.score: invalid value: integer `-1`, expected u32 at line 1 column 28"},
      {"provider twice", http::verb::post, "/", "application/json", R"({"provider":{},"provider":{}})", 422,
       fit + "duplicate field `provider` at line 1 column 25"},
      {"kills null", http::verb::post, "/", "application/json", R"({"player":{"match_stats":{"kills":null}}})", 422,
       fit + "player.match_stats.kills: invalid type: null, expected i32 at line 1 column 38"},
      {"no auth", http::verb::post, "/", "application/json", "{}", 401, ""},
      {"token in other case", http::verb::post, "/", "application/json",
       R"({"auth":{"token":"9F1C2AB0D4E84A7B8C6D5E4F3A2B1C0D"}})", 401, ""},
      {"token shorter", http::verb::post, "/", "application/json", R"({"auth":{"token":"9f1c2ab0"}})", 401, ""},
      {"token null", http::verb::post, "/", "application/json", R"({"auth":{"token":null}})", 401, ""},
      {"GET", http::verb::get, "/", std::nullopt, "", 405, ""},
      {"another path", http::verb::post, "/x", "application/json", kAuth, 404, ""},
      {"a query", http::verb::post, "/?from=game", "application/json", kAuth, 200, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = request(port, c.verb, c.target, c.type, c.body);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.text);
  }
  EXPECT_TRUE(received().empty()) << "none of these posts had anything to observe";
}

// The game posts as the user who runs it: a post from a program of another user (uid 65534),
// with the token, gets no answer and is never observed, while this user's next one is.
TEST_F(Cs2Endpoint, AnotherUsersPostGetsNoAnswerAndIsNeverObserved) {
  const ovist_runtime::testing::CapturedLog log;
  start({{"de_dust2", "Dust II"}, {"de_mirage", "Mirage"}});
  const auto body = [](const std::string& map) {
    return R"({"auth":{"token":")" + std::string(kToken) + R"("},"provider":{"steamid":"7"},"map":{"name":")" + map +
           R"(","phase":"live","mode":"competitive","round":1}})";
  };
  const std::string theirs = body("de_dust2");
  const ovist_runtime::testing::OtherUserRequest other(
      port, "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
                std::to_string(theirs.size()) + "\r\n\r\n" + theirs);
  if (!other.unavailable().empty()) GTEST_SKIP() << other.unavailable();
  const auto outcome = other.outcome();
  EXPECT_TRUE(outcome == "reset" || outcome == "closed") << outcome;

  EXPECT_EQ(post(port, body("de_mirage")).status, 200u);
  std::vector<engine::ObservationKind> kinds;
  for (const auto& o : received()) kinds.push_back(o.kind);
  EXPECT_EQ(kinds, (std::vector<engine::ObservationKind>{observed::MatchStart{"Mirage", "competitive"}}));
  EXPECT_EQ(log.matching({"refused a connection from a program of another user", "game-state endpoint", "uid=65534"}).size(),
            1u);
  for (const auto& line : log.lines()) EXPECT_EQ(line.find(kToken), std::string::npos) << line;
}

TEST_F(Cs2Endpoint, CurlPostsAreReadTheSameWay) {
  start();
  EXPECT_EQ(curl(port, kAuth).status, 200u);
  const auto fit = curl(port, R"({"map":{"round":5.0}})");
  EXPECT_EQ(fit.status, 422u);
  EXPECT_EQ(fit.body, "Failed to deserialize the JSON body into the target type: map.round: invalid type: floating "
                      "point `5.0`, expected u32 at line 1 column 19");
  // curl asks to continue before a large body, and sends this one in chunks.
  EXPECT_EQ(curl(port, std::string(kBodyLimit + 1, ' '), "-H 'Transfer-Encoding: chunked'").status, 413u);
  std::string big(kBodyLimit - 10, ' ');
  big.replace(0, kAuth.size(), kAuth);
  EXPECT_EQ(curl(port, big).status, 200u);
}

TEST_F(Cs2Endpoint, AcceptedPostsBecomeObservationsInDiffOrder) {
  start({{"de_dust2", "Dust II"}});
  auto body = [&](const std::string& inner) {
    return R"({"auth":{"token":")" + std::string(kToken) + R"("},"provider":{"steamid":"7"},)" + inner + "}";
  };
  auto player = [](int headshots) {
    return R"("player":{"steamid":"7","team":"CT","state":{"round_killhs":)" + std::to_string(headshots) +
           R"(},"weapons":{"weapon_1":{"name":"weapon_awp","state":"active"}},)";
  };
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(post(port, body(R"("map":{"name":"de_dust2","phase":"live","mode":"competitive","round":5},)"
                            R"("round":{"phase":"live"},)" + player(0) + R"("match_stats":{"kills":3}})"))
                .status,
            200u);
  EXPECT_EQ(post(port, body(R"("map":{"name":"de_dust2","phase":"live","round":5},"round":{"phase":"over","win_team":"CT"},)" +
                            player(1) + R"("match_stats":{"kills":5,"deaths":1}})"))
                .status,
            200u);
  const auto after = std::chrono::steady_clock::now();
  const auto got = received();
  std::vector<engine::ObservationKind> kinds;
  for (const auto& o : got) {
    kinds.push_back(o.kind);
    EXPECT_EQ(o.confidence, 1.0f);
    EXPECT_EQ(o.source, GameEventSource::official_api);
    EXPECT_GE(o.at, before);
    EXPECT_LE(o.at, after);
  }
  EXPECT_EQ(kinds, (std::vector<engine::ObservationKind>{observed::MatchStart{"Dust II", "competitive"},
                                                         observed::RoundEnd{6, true}, observed::Kill{true, "awp"},
                                                         observed::Kill{false, "awp"}, observed::Death{}}));
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[1].at, got[4].at) << "one instant for everything of one post";
  EXPECT_TRUE(stop());
}

TEST_F(Cs2Endpoint, OnceTheEngineIsGoneOnlyPostsWithObservationsAreRefused) {
  start();
  rx.reset();
  EXPECT_EQ(post(port, kAuth).status, 200u);
  const std::string live = R"({"auth":{"token":")" + std::string(kToken) + R"("},"map":{"phase":"live"}})";
  EXPECT_EQ(post(port, live).status, 503u);
}

TEST_F(Cs2Endpoint, EachStartBeginsWithAnEmptyMemory) {
  const std::string live = R"({"auth":{"token":")" + std::string(kToken) + R"("},"map":{"name":"de_nuke","phase":"live"}})";
  for (int engine_start = 0; engine_start < 2; ++engine_start) {
    SCOPED_TRACE(engine_start);
    cancel = ovist_runtime::CancellationSource();
    start();
    EXPECT_EQ(post(port, live).status, 200u);
    EXPECT_EQ(post(port, live).status, 200u);
    const auto got = received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].kind, engine::ObservationKind(observed::MatchStart{"de_nuke", std::nullopt}));
    EXPECT_TRUE(stop());
  }
}

TEST_F(Cs2Endpoint, ListensOnTheLoopbackAddressOnlyAndEndsCleanlyWhenCancelled) {
  start();
  EXPECT_TRUE(accepts(asio::ip::address_v4::loopback(), port));
  EXPECT_FALSE(accepts(asio::ip::make_address("127.0.0.2"), port));
  EXPECT_FALSE(accepts(asio::ip::address_v6::loopback(), port));
  EXPECT_TRUE(stop());
  EXPECT_FALSE(accepts(asio::ip::address_v4::loopback(), port));
}

// Whether the server has closed the connection, without waiting.
bool closed_by_server(tcp::socket& s) {
  s.non_blocking(true);
  char byte;
  boost::system::error_code ec;
  s.read_some(asio::buffer(&byte, 1), ec);
  s.non_blocking(false);
  return ec && ec != asio::error::would_block;
}

// Eight connections that have not sent their first request hold every place: a ninth takes the
// place of the oldest of them at once, and then serves one post after the other.
TEST_F(Cs2Endpoint, ConnectionsAreKeptForSeveralPostsAndTheOldestSilentOneMakesRoom) {
  start();
  asio::io_context io;
  std::vector<tcp::socket> silent;
  for (std::size_t i = 0; i < kMaxConnections; ++i) {
    silent.emplace_back(io);
    silent.back().connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    // In the order they came, so that the first is the oldest.
    std::this_thread::sleep_for(10ms);
  }
  std::this_thread::sleep_for(100ms);

  http::request<http::string_body> req{http::verb::post, "/", 11};
  req.set(http::field::content_type, "application/json");
  req.body() = kAuth;
  req.prepare_payload();
  tcp::socket ninth(io);
  ninth.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
  http::write(ninth, req);
  // At once, not when the oldest's 5 s for a whole request run out: 3 s leaves a loaded machine
  // its delays and still tells the two apart.
  pollfd p{ninth.native_handle(), POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 3000), 1) << "not answered while silent connections held every place";
  EXPECT_TRUE(closed_within(silent.front().native_handle(), 3s)) << "the oldest silent connection made room";
  for (std::size_t i = 1; i < silent.size(); ++i) EXPECT_FALSE(closed_by_server(silent[i])) << "connection " << i;

  beast::flat_buffer b;
  for (int i = 0; i < 3; ++i) {
    if (i > 0) http::write(ninth, req);
    http::response<http::string_body> res;
    http::read(ninth, b, res);
    EXPECT_EQ(res.result_int(), 200u);
    EXPECT_TRUE(res.keep_alive());
  }
}

// A post on a new connection: its status, or 0 when no reply came within `within`.
unsigned post_within(std::uint16_t port, const std::string& body, std::chrono::milliseconds within) {
  asio::io_context io;
  tcp::socket s(io);
  boost::system::error_code ec;
  s.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
  if (ec) return 0;
  const timeval limit{static_cast<time_t>(within.count() / 1000), static_cast<suseconds_t>(within.count() % 1000 * 1000)};
  ::setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  http::request<http::string_body> req{http::verb::post, "/", 11};
  req.set(http::field::content_type, "application/json");
  req.body() = body;
  req.prepare_payload();
  http::write(s, req, ec);
  if (ec) return 0;
  beast::flat_buffer b;
  http::response<http::string_body> res;
  http::read(s, b, res, ec);
  return ec ? 0 : res.result_int();
}

// Local clients that post one request after the other on kept connections, as fast as they are
// answered, and connect again when one is closed: together they hold every place.
class LoopingClients {
 public:
  LoopingClients(std::size_t count, std::uint16_t port) {
    for (std::size_t i = 0; i < count; ++i) threads_.emplace_back([this, port] { loop(port); });
  }
  ~LoopingClients() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }
  // Whether every client has had `replies` answers on the connection it holds now, within 10 s.
  bool each_answered(int replies) const {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < until) {
      if (std::all_of(kept_.begin(), kept_.begin() + static_cast<std::ptrdiff_t>(threads_.size()),
                      [&](const std::atomic<int>& n) { return n.load() >= replies; }))
        return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  // Each client's answers so far, over all its connections.
  std::vector<int> served() const {
    std::vector<int> out;
    for (std::size_t k = 0; k < threads_.size(); ++k) out.push_back(served_[k].load());
    return out;
  }
  // Whether every client has been answered again since `before`, within 10 s. A client whose
  // connection gave its place up connects again and may wait for another place, so this asks
  // for an answer on any of its connections, not on the one it holds at one instant.
  bool each_served_since(const std::vector<int>& before) const {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < until) {
      bool all = true;
      for (std::size_t k = 0; k < before.size(); ++k) all = all && served_[k].load() > before[k];
      if (all) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

 private:
  void loop(std::uint16_t port) {
    const std::size_t me = next_++;
    http::request<http::string_body> req{http::verb::post, "/", 11};
    req.set(http::field::content_type, "application/json");
    req.body() = "{}";
    req.prepare_payload();
    while (!stop_) {
      asio::io_context io;
      tcp::socket s(io);
      boost::system::error_code ec;
      s.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
      kept_[me] = 0;
      beast::flat_buffer b;
      while (!ec && !stop_) {
        http::write(s, req, ec);
        http::response<http::string_body> res;
        if (!ec) http::read(s, b, res, ec);
        if (!ec) {
          ++kept_[me];
          ++served_[me];
        }
      }
    }
  }

  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> next_{0};
  std::array<std::atomic<int>, 16> kept_{};
  std::array<std::atomic<int>, 16> served_{};
  std::vector<std::thread> threads_;
};

// Eight local clients that keep posting hold every place, yet the game's posts are accepted
// within the second the game waits: a newcomer waits for the next connection to finish its reply,
// which gives its place up. Left waiting, a post would never be answered, since the clients keep
// their connections busy; so each must be answered within 3 s, and all but one within the game's
// second (a loaded machine delays one now and then: about one post in 750 here).
TEST_F(Cs2Endpoint, TheGamesPostIsAcceptedWhileLocalClientsKeepEveryPlaceBusy) {
  start();
  LoopingClients loopers(kMaxConnections, port);
  ASSERT_TRUE(loopers.each_answered(3)) << "the clients did not all get places";
  int in_time = 0;
  for (int i = 0; i < 5; ++i) {
    const auto sent = std::chrono::steady_clock::now();
    EXPECT_EQ(post_within(port, kAuth, 3s), 200u) << "post " << i;
    if (std::chrono::steady_clock::now() - sent < 1s) ++in_time;
  }
  EXPECT_GE(in_time, 4) << "of 5 posts answered within the game's second";
  EXPECT_TRUE(loopers.each_served_since(loopers.served())) << "the clients are served on";
}

// Local clients that connect and send nothing, as many as twice the places, each connecting again
// as soon as it is closed, and the game posting twice a second on a new connection with the one
// second it waits for an answer: the game's posts are answered all the same, since a connection
// that has not sent a whole request head makes room for a newcomer, oldest first.
class SilentHolders {
 public:
  SilentHolders(std::size_t count, std::uint16_t port) {
    for (std::size_t i = 0; i < count; ++i) threads_.emplace_back([this, port] { hold(port); });
  }
  ~SilentHolders() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }
  int reopened() const { return reopened_.load(); }

 private:
  void hold(std::uint16_t port) {
    while (!stop_) {
      asio::io_context io;
      tcp::socket s(io);
      boost::system::error_code ec;
      s.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
      if (ec) continue;
      // Until the server closes it (or the test ends).
      while (!stop_ && !closed_within(s.native_handle(), 50ms)) {
      }
      ++reopened_;
    }
  }

  std::atomic<bool> stop_{false};
  std::atomic<int> reopened_{0};
  std::vector<std::thread> threads_;
};

TEST_F(Cs2Endpoint, TheGamesPostsAreAnsweredWhileSilentConnectionsKeepReturning) {
  start();
  SilentHolders holders(2 * kMaxConnections, port);
  std::this_thread::sleep_for(300ms);
  int answered = 0;
  for (int i = 0; i < 10; ++i) {
    const auto sent = std::chrono::steady_clock::now();
    if (post_within(port, kAuth, 1s) == 200u) ++answered;
    std::this_thread::sleep_until(sent + 500ms);
  }
  EXPECT_GE(answered, 9) << "of 10 posts";
  EXPECT_GT(holders.reopened(), 0) << "silent connections made room";
}

// `count` connections that have sent a post's head and not its body: busy, their places held.
std::vector<tcp::socket> busy_connections(asio::io_context& io, std::uint16_t port, std::size_t count) {
  std::vector<tcp::socket> held;
  const std::string head = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
                           std::to_string(kAuth.size()) + "\r\n\r\n";
  for (std::size_t i = 0; i < count; ++i) {
    auto& s = held.emplace_back(io);
    s.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    asio::write(s, asio::buffer(head));
  }
  return held;
}

// A client is given a moment between its connect and its post, which a busy machine can stretch:
// a newcomer that comes in that moment, while every other place is busy, waits rather than take
// the place of the connection whose post is about to arrive.
TEST_F(Cs2Endpoint, APostThatFollowsItsConnectLateKeepsItsPlaceFromANewcomer) {
  start();
  asio::io_context io;
  auto held = busy_connections(io, port, kMaxConnections - 1);
  std::this_thread::sleep_for(200ms);
  tcp::socket game(io);
  game.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
  std::this_thread::sleep_for(30ms);  // it has its place
  tcp::socket newcomer(io);
  newcomer.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
  std::this_thread::sleep_for(50ms);

  http::request<http::string_body> req{http::verb::post, "/", 11};
  req.set(http::field::content_type, "application/json");
  req.body() = kAuth;
  req.prepare_payload();
  boost::system::error_code ec;
  http::write(game, req, ec);
  ASSERT_FALSE(ec) << ec.message();
  pollfd p{game.native_handle(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 3000), 1) << "no reply";
  beast::flat_buffer b;
  http::response<http::string_body> res;
  http::read(game, b, res, ec);
  EXPECT_FALSE(ec) << "the late post's connection was closed: " << ec.message();
  EXPECT_EQ(res.result_int(), 200u);
}

// The connection that gives its place up to a waiting newcomer says in its reply that it ends,
// so its client sends the next post on a new connection rather than into one closing.
TEST_F(Cs2Endpoint, AConnectionThatGivesItsPlaceUpSaysSoInItsReply) {
  start();
  asio::io_context io;
  auto held = busy_connections(io, port, kMaxConnections);
  std::this_thread::sleep_for(300ms);
  std::atomic<unsigned> newcomer{1};
  std::thread game([&] { newcomer = post_within(port, kAuth, 4s); });
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(newcomer.load(), 1u) << "the newcomer had a place while every place was busy";

  asio::write(held[0], asio::buffer(kAuth));
  beast::flat_buffer b;
  http::response<http::string_body> res;
  http::read(held[0], b, res);
  EXPECT_EQ(res.result_int(), 200u);
  EXPECT_FALSE(res.keep_alive()) << "the reply of the connection that gave its place up";
  game.join();
  EXPECT_EQ(newcomer.load(), 200u);
}

TEST_F(Cs2Endpoint, ARequestThatDoesNotArriveWholeWithinFiveSecondsIsDropped) {
  start();
  asio::io_context io;
  tcp::socket s(io);
  s.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
  asio::write(s, asio::buffer(std::string_view("POST / HTTP/1.1\r\nContent-Type: application/json\r\n")));
  char byte;
  boost::system::error_code ec;
  const auto from = std::chrono::steady_clock::now();
  s.read_some(asio::buffer(&byte, 1), ec);
  EXPECT_EQ(ec, asio::error::eof);
  EXPECT_GE(std::chrono::steady_clock::now() - from, 4s);
}

TEST_F(Cs2Endpoint, ARequestHeadTrickledAByteAtATimeIsClosedAtItsDeadline) {
  constexpr auto kWhole = 1000ms;
  start_with(GsiTimeouts{.idle = 30s, .whole = kWhole});
  asio::io_context io;
  const std::string endless = "POST / HTTP/1.1\r\nContent-Type: application/json\r\nx-pad: " + std::string(4000, 'a');
  using ovist_runtime::testing::closed_while_trickling;

  // The first request's deadline runs from the accept: a client that waits before it starts
  // gains nothing by it.
  tcp::socket first(io);
  first.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
  const auto closed = closed_while_trickling(first.native_handle(), endless, kWhole * 6 / 10, kWhole / 10, 3 * kWhole);
  ASSERT_TRUE(closed) << "still open after three deadlines";
  EXPECT_GE(*closed, kWhole - 50ms);
  EXPECT_LE(*closed, kWhole + 300ms);

  // A kept connection's next request: from its first byte.
  tcp::socket kept(io);
  kept.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
  http::request<http::string_body> req{http::verb::post, "/", 11};
  req.set(http::field::content_type, "application/json");
  req.body() = kAuth;
  req.prepare_payload();
  http::write(kept, req);
  beast::flat_buffer b;
  http::response<http::string_body> res;
  http::read(kept, b, res);
  ASSERT_EQ(res.result_int(), 200u);
  ASSERT_TRUE(res.keep_alive());
  const auto next = closed_while_trickling(kept.native_handle(), endless, 100ms, kWhole / 10, 3 * kWhole);
  ASSERT_TRUE(next) << "still open after three deadlines";
  EXPECT_GE(*next, kWhole + 100ms - 50ms);
  EXPECT_LE(*next, kWhole + 100ms + 300ms);

  EXPECT_EQ(post(port, kAuth).status, 200u) << "the endpoint serves on";
}

TEST_F(Cs2Endpoint, AConnectionSilentForTheIdleTimeIsClosedBeforeAndBetweenPosts) {
  constexpr auto kIdle = 300ms;
  start_with(GsiTimeouts{.idle = kIdle, .whole = 5s});
  asio::io_context io;

  tcp::socket silent(io);
  silent.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
  const auto unused = closed_within(silent.native_handle(), 4s);
  ASSERT_TRUE(unused) << "a connection that never sends is closed";
  EXPECT_GE(*unused, kIdle - 50ms);

  tcp::socket kept(io);
  kept.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
  http::request<http::string_body> req{http::verb::post, "/", 11};
  req.set(http::field::content_type, "application/json");
  req.body() = kAuth;
  req.prepare_payload();
  http::write(kept, req);
  beast::flat_buffer b;
  http::response<http::string_body> res;
  http::read(kept, b, res);
  ASSERT_EQ(res.result_int(), 200u);
  ASSERT_TRUE(res.keep_alive());
  const auto after_post = closed_within(kept.native_handle(), 4s);
  ASSERT_TRUE(after_post) << "a kept connection that goes quiet after its reply is closed";
  EXPECT_GE(*after_post, kIdle - 50ms);
  EXPECT_EQ(post(port, kAuth).status, 200u) << "the endpoint serves on";
}

TEST_F(Cs2Endpoint, ABusyPortIsTriedAgainUntilItIsFreeThenGivenUp) {
  asio::io_context io;
  auto holder = std::make_unique<tcp::acceptor>(io, tcp::endpoint(asio::ip::address_v4::loopback(), port));
  std::thread release([&] {
    std::this_thread::sleep_for(500ms);
    holder.reset();
  });
  start();
  release.join();
  for (int i = 0; i < 200 && !accepts(asio::ip::address_v4::loopback(), port); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(post(port, kAuth).status, 200u) << "the endpoint took the port once it was free";
  EXPECT_TRUE(stop());

  tcp::acceptor busy(io, tcp::endpoint(asio::ip::address_v4::loopback(), port));
  auto [tx, r] = ovist_runtime::mpsc::unbounded_channel<engine::Observation>();
  Cs2GsiSource second(kToken, {}, port);
  ovist_runtime::CancellationSource never;
  const auto result = rt.block_on(second.run(engine::ObservationSender(std::move(tx), GameEventSource::official_api),
                                             never.token()));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "could not listen on 127.0.0.1:" + std::to_string(port) + ": Address already in use");
}

}  // namespace
}  // namespace ovist_events::sources::cs2::gsi
