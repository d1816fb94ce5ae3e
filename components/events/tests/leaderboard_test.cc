// The Zenthra leaderboard lookup: its request address, and lookups against a loopback server.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "events/enrich/leaderboard.h"
#include "http_fake.h"

namespace ovist_events::enrich {
namespace {

// `boost::urls::url` throws on text that does not parse, so `base` must be a well-formed address;
// a bad one ends the test with an exception, not with a failed expectation.
pack::ZenthraLeaderboard settings(std::string base, std::string leaderboard, std::string platform = "crossplay") {
  return pack::ZenthraLeaderboard{boost::urls::url(base), std::move(leaderboard), std::move(platform)};
}

std::shared_ptr<pack::Pack> pack_with(pack::ZenthraLeaderboard s) {
  auto p = std::make_shared<pack::Pack>();
  p->id = "zenthra";
  p->enrichment.zenthra_leaderboard = std::move(s);
  return p;
}

// `path` is appended as it stands and has to bring its own leading slash. The server must already
// exist, because the port is taken from it.
std::string local(const testing::HttpFake& server, std::string_view path = "") {
  return "http://127.0.0.1:" + std::to_string(server.port()) + std::string(path);
}

// A pack without leaderboard settings is a success with an empty list, not an error.
TEST(Leaderboard, NoSettingsNoEnricher) {
  pack::Pack p;
  const auto list = client_new(p);
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty());
}

TEST(Leaderboard, RequestAddresses) {
  struct Case {
    const char* base;
    const char* leaderboard;
    const char* platform;
    const char* player;
    const char* url;
  };
  // Spaces become `%20` in the path but `+` in the query. A slash at the end of the base adds no
  // empty segment. The platform `..` drops out without taking the leaderboard segment before it
  // along. In the name, `*-._` stay as they are, `~` is escaped and `é` becomes its two UTF-8
  // bytes. A query in the base is kept in front of `name`, while its fragment is lost.
  const Case cases[] = {
      {"https://lb.example", "s3", "crossplay", "a b#1", "https://lb.example/v1/leaderboard/s3/crossplay?name=a+b%231"},
      {"https://lb.example/", "s3", "crossplay", "a b#1", "https://lb.example/v1/leaderboard/s3/crossplay?name=a+b%231"},
      {"https://lb.example/api/", "s3", "pc", "p", "https://lb.example/api/v1/leaderboard/s3/pc?name=p"},
      {"https://lb.example/api", "s3", "pc", "p", "https://lb.example/api/v1/leaderboard/s3/pc?name=p"},
      {"https://lb.example", "a b/c", "x?y", "x y&z", "https://lb.example/v1/leaderboard/a%20b%2Fc/x%3Fy?name=x+y%26z"},
      {"https://lb.example", "100%\\", "..", "*-._~é", "https://lb.example/v1/leaderboard/100%25%5C?name=*-._%7E%C3%A9"},
      {"https://lb.example/?key=1#top", "s", "c", "p", "https://lb.example/v1/leaderboard/s/c?key=1&name=p"},
  };
  for (const auto& c : cases) {
    const auto enricher = http_client(settings(c.base, c.leaderboard, c.platform));
    ASSERT_TRUE(enricher) << enricher.error().message;
    const auto url = enricher->request_url(c.player);
    ASSERT_TRUE(url) << c.base;
    EXPECT_EQ(*url, c.url) << c.base << " " << c.leaderboard;
  }

  // A base that cannot take a path (the pack loader lets none through).
  const auto client = net::HttpClient::build({});
  // Built directly, not through `http_client`, so that the failure comes from `request_url`
  // itself.
  const LeaderboardEnricher mail(settings("mailto:someone@example.com", "s"), *client);
  const auto url = mail.request_url("x");
  ASSERT_FALSE(url);
  EXPECT_EQ(url.error().message, "base URL cannot have a path");
}

TEST(Leaderboard, PlainHttpOnlyForALoopbackHost) {
  for (const char* base : {"http://127.0.0.1:8080", "http://localhost/", "http://[::1]:9/", "https://lb.example"})
    EXPECT_TRUE(http_client(settings(base, "s"))) << base;
  // The base carries a query on purpose: the message expected below ends the address at `/api`, so
  // the token does not get into the error text.
  const auto refused = client_new(*pack_with(settings("http://lb.example/api?token=secret", "s")));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "http://lb.example/api must use https; plain http is only for a loopback host");
}

// Rows are tried in reply order, and a row matches when one of its names equals the player's
// without regard to ASCII case. For `a b#1` the second row wins through `A B#1`, giving rank 7
// and, for want of a `rankScore`, the fame of 1200. The exact name in the third row, rank 9, is
// not reached.
TEST(Leaderboard, TheLookupSendsOneGetAndTakesTheFirstMatchingRow) {
  testing::HttpFake server(R"({"data":[
    {"rank":1,"name":"someone","psnName":"x","league":"Gold","rankScore":10,"fame":3},
    {"rank":7,"name":"other","steamName":"s","psnName":"A B#1","league":"Diamond","fame":1200},
    {"rank":9,"name":"a b#1","league":"Master","rankScore":5}]})");
  auto list = client_new(*pack_with(settings(local(server), "s3")));
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  const auto& enricher = *list->front();
  EXPECT_EQ(enricher.id(), "zenthra-leaderboard");

  const auto rank = enricher.lookup(std::string("a b#1"));
  ASSERT_TRUE(rank) << rank.error().message;
  ASSERT_TRUE(*rank);
  // The psnName in another case comes before the exact name further down; no rankScore: fame.
  EXPECT_EQ(**rank, (LeaderboardRank{"s3", 7, "Diamond", 1200}));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The line end is part of the expected prefix, so nothing may follow the name in the query.
  EXPECT_TRUE(requests[0].starts_with("GET /v1/leaderboard/s3/crossplay?name=a+b%231 HTTP/1.1\r\n")) << requests[0];
  EXPECT_NE(requests[0].find("\r\nUser-Agent: ovist/0.1.2"), std::string::npos) << requests[0];

  // This row has both numbers, and `rankScore` 10 is taken over `fame` 3.
  const auto first = enricher.lookup(std::string("SOMEONE"));
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(**first, (LeaderboardRank{"s3", 1, "Gold", 10}));
  // The outer result must hold a value here: finding no row is a successful lookup with an empty
  // answer. This request is still sent and is the third one counted below.
  EXPECT_FALSE(*enricher.lookup(std::string("ÖTHER"))) << "no row matches";
  EXPECT_FALSE(*enricher.lookup(std::nullopt));
  EXPECT_EQ(server.requests().size(), 3u) << "nothing is sent without a name";
}

// Sets an environment variable for one scope.
struct ScopedEnv {
  std::string name;
  ScopedEnv(std::string n, const std::string& value) : name(std::move(n)) { setenv(name.c_str(), value.c_str(), 1); }
  ~ScopedEnv() { unsetenv(name.c_str()); }
};

TEST(Leaderboard, RequestsGoThroughTheConfiguredProxy) {
  testing::HttpFake proxy(std::vector<testing::FakeReply>{{403, ""}});
  // It needs a name of its own: a temporary would unset the variable at the end of this statement,
  // before the client is built and the lookup runs.
  const ScopedEnv env("https_proxy", local(proxy));
  const auto r = (*client_new(*pack_with(settings("https://lb.example", "s3")))).front()->lookup(std::string("p"));
  EXPECT_FALSE(r) << "the proxy refuses the tunnel";
  ASSERT_EQ(proxy.requests().size(), 1u);
  // The tunnel request names the target host with 443, the default https port, which the base
  // leaves out.
  EXPECT_TRUE(proxy.requests()[0].starts_with("CONNECT lb.example:443 HTTP/1.1")) << proxy.requests()[0];
}

TEST(Leaderboard, FailedLookups) {
  struct Case {
    const char* what;
    testing::FakeReply reply;
    const char* error;  // how the failure text starts
  };
  // The 404 reply has a well-formed body, so the status must be judged before the body is decoded.
  // The last body is one byte over the limit, 16777217 bytes. The texts are only beginnings
  // because the port and the rest of the decoder's message vary.
  const Case cases[] = {
      {"status 404", {404, R"({"data":[]})"}, "HTTP status 404 for url (http://127.0.0.1:"},
      {"status 503", {503, ""}, "HTTP status 503 for url"},
      {"no data", {200, R"({"items":[]})"}, "error decoding response body: missing field `data`"},
      {"rank -1", {200, R"({"data":[{"rank":-1,"name":"p"}]})"}, "error decoding response body: invalid value"},
      {"a body over 16 MiB", {200, std::string(net::kMaxBody + 1, ' ')}, "reply body larger than 16777216 bytes"},
  };
  for (const auto& c : cases) {
    testing::HttpFake server(std::vector<testing::FakeReply>{c.reply});
    const auto r = (*client_new(*pack_with(settings(local(server, "/api/"), "s3")))).front()->lookup(std::string("secret name"));
    ASSERT_FALSE(r) << c.what;
    EXPECT_TRUE(r.error().message.starts_with(c.error)) << c.what << ": " << r.error().message;
    // In a query the space would be written as `+`, so the search is for the first word alone,
    // which would show up in either form.
    EXPECT_EQ(r.error().message.find("secret"), std::string::npos) << "the player's name stays out: " << r.error().message;
  }

  // Nobody listening: the transport's error, again without the query.
  std::uint16_t closed = 0;
  {
    // Port 0 lets the system pick a free port. The acceptor closes at the end of the block, after
    // which a connection to that port finds no listener.
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::address_v4::loopback(), 0});
    closed = a.local_endpoint().port();
  }
  const auto p = pack_with(settings("http://127.0.0.1:" + std::to_string(closed), "s3"));
  const auto r = (*client_new(*p)).front()->lookup(std::string("secret name"));
  ASSERT_FALSE(r);
  // The closing bracket directly after `crossplay` shows that the query was cut off. The text
  // after the colon comes from the system and is not compared.
  EXPECT_TRUE(r.error().message.starts_with("error sending request for url (http://127.0.0.1:" + std::to_string(closed) +
                                            "/v1/leaderboard/s3/crossplay): "))
      << r.error().message;
}

}  // namespace
}  // namespace ovist_events::enrich
