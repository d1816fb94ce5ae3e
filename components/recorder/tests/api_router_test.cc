// The router's front: health, the token guard on every guarded route, unmatched paths, methods,
// and the Origin check with CORS, against a real server.
#include <gmock/gmock.h>

#include "api_support.h"

namespace ovist_recorder::testing {
namespace {

using ::testing::HasSubstr;

class RouterTest : public ApiServerTest {
 protected:
  void SetUp() override {
    ApiServerTest::SetUp();
    start();
  }
  // Well formed, but no clip or session has it: a request that passes the token check ends at the
  // lookup with 404, which tells it apart from a 401.
  const std::string some_id = "00000000-0000-4000-8000-000000000001";
};

TEST_F(RouterTest, HealthAnswersWithoutATokenWithExactlyItsTwoMembers) {
  auto r = get("/v1/health");
  EXPECT_EQ(r.result_int(), 200);
  EXPECT_EQ(header(r, http::field::content_type), "application/json");
  // The text is compared byte for byte, so member order and spacing count. Its 43 bytes are also
  // the length that the HEAD check further down expects.
  EXPECT_EQ(r.body(), R"({"apiVersion":1,"service":"ovist-recorder"})");
}

TEST_F(RouterTest, EveryGuardedRouteRefusesARequestWithoutToken) {
  // None of the ids and names here exist, yet every answer is 401: the guard must run before any
  // lookup, or a caller without a token could learn what exists.
  const std::vector<std::string> guarded = {
      "/v1/ws",
      "/v1/clips/" + some_id + "/file",
      "/v1/clips/" + some_id + "/thumbnail",
      "/v1/sessions/" + some_id + "/segments/0",
      "/v1/sessions/" + some_id + "/filmstrip/index.json",
      "/v1/sessions/" + some_id + "/peaks/0-100.dat",
      "/v1/sessions/" + some_id + "/storyboard/index.vtt",
      "/v1/sessions/" + some_id + "/poster.jpg",
      "/v1/clips/" + some_id + "/filmstrip/index.json",
      "/v1/clips/" + some_id + "/storyboard/index.json",
      "/v1/clips/" + some_id + "/peaks/0-100.dat",
      "/v1/installed-games/cs2/icon",
      "/v1/audio-programs/abc/icon",
      "/v1/audio-tests/" + some_id + "/file",
  };
  ASSERT_EQ(guarded.size(), 14u);
  for (const auto& path : guarded) {
    // Three tries for each route: no token, the token without its first character, and the token
    // with one character added. A comparison that accepted a mere suffix or prefix would let one
    // of the last two through.
    for (const auto& target : {path, path + "?token=" + token_.substr(1), path + "?token=" + token_ + "0"}) {
      // The upgrade headers make the /v1/ws row a WebSocket request, which must get a plain 401
      // before any switch of protocol. The other routes get them as well and answer the same.
      auto r = get(target, {{"Upgrade", "websocket"}, {"Connection", "upgrade"}});
      EXPECT_EQ(r.result_int(), 401) << target;
      EXPECT_EQ(r.body(), error_body("unauthorized", "missing or invalid token")) << target;
      EXPECT_EQ(header(r, http::field::content_type), "application/json");
      EXPECT_EQ(header(r, http::field::www_authenticate), "<none>");
    }
  }
}

TEST_F(RouterTest, TheTokenComesFromABearerHeaderOrTheFirstTokenParameter) {
  // A guarded route that answers 404 "no such clip" once the guard lets the request through.
  const std::string path = "/v1/clips/" + some_id + "/file";
  // This row can be refused only while the token holds a lower-case letter; otherwise both
  // spellings would be equal.
  std::string upper = token_;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string encoded;
  // Each character is escaped, so "a" becomes %61. The row is refused because the query's token is
  // compared as sent, without decoding.
  for (char c : token_) encoded += fmt::format("%{:02X}", static_cast<unsigned char>(c));
  struct Case {
    std::string target;
    Headers headers;
    bool passes;
  };
  // A header with the exact scheme "Bearer" decides alone: a wrong value there is refused even
  // beside a good query token. "bearer" does not count as such a header, so the query is used
  // instead. Of several token parameters the first one counts, whether good or bad, and the
  // parameter's name is case-sensitive.
  const std::vector<Case> cases = {
      {path + "?token=" + token_, {}, true},
      {path, {{"Authorization", "Bearer " + token_}}, true},
      {path, {{"Authorization", "Bearer " + token_ + "   "}}, true},
      {path, {{"Authorization", "bearer " + token_}}, false},
      {path + "?token=" + token_, {{"Authorization", "bearer " + token_}}, true},
      {path + "?token=" + token_, {{"Authorization", "Bearer wrong"}}, false},
      {path + "?a=1&token=" + token_ + "&token=x", {}, true},
      {path + "?token=x&token=" + token_, {}, false},
      {path + "?token=", {}, false},
      {path + "?Token=" + token_, {}, false},
      {path + "?token=" + token_.substr(0, 63), {}, false},
      {path + "?token=" + upper, {}, false},
      {path + "?token=" + encoded, {}, false},
      {path, {}, false},
  };
  for (const auto& c : cases) {
    auto r = get(c.target, c.headers);
    if (c.passes) {
      EXPECT_EQ(r.result_int(), 404) << c.target;
      EXPECT_EQ(r.body(), error_body("notFound", "no such clip")) << c.target;
    } else {
      EXPECT_EQ(r.result_int(), 401) << c.target;
    }
  }
}

TEST_F(RouterTest, UnknownPathsAndOtherMethods) {
  for (const std::string& target : std::vector<std::string>{"/v1/nope", "/v1", "/", "/v1/health/", "/v1/clips/" + some_id + "/poster.jpg",
                                   "/v1/sessions/" + some_id + "/segments", "/v2/health"}) {
    // No token is sent, yet the answer is 404 and not 401: a path that matches no route never
    // reaches the guard. A trailing slash makes another path, and poster.jpg exists under sessions
    // but not under clips.
    auto r = get(target);
    EXPECT_EQ(r.result_int(), 404) << target;
    EXPECT_EQ(r.body(), error_body("notFound", "no such route")) << target;
  }
  auto wrong = request(http::verb::post, "/v1/health");
  EXPECT_EQ(wrong.result_int(), 405);
  // The valid token rules out a 401 here, so the 405 is about the method alone. The next check
  // shows that the path is matched first: a wrong method on an unknown path stays 404.
  EXPECT_EQ(request(http::verb::put, with_token("/v1/clips/" + some_id + "/file")).result_int(), 405);
  EXPECT_EQ(request(http::verb::post, "/v1/nope").result_int(), 404);
  auto head = request(http::verb::head, "/v1/health");
  EXPECT_EQ(head.result_int(), 200);
  EXPECT_EQ(head.body(), "");
  EXPECT_EQ(header(head, http::field::content_length), "43");
}

TEST_F(RouterTest, AllowedOriginsAreEchoedAndOthersGetNoCorsHeader) {
  struct Case {
    std::string origin;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:5173", true},   {"http://localhost", true},
      {"http://[::1]:0", true},          {"http://127.0.0.1:+80", true},
      {"http://localhost:65535", true},  {"halvane-ui://localhost", true},
      {"https://halvane-ui.localhost", true}, {"http://halvane-ui.localhost", true},
      {"https://127.0.0.1:5173", false}, {"http://127.0.0.1:5173/", false},
      {"http://127.0.0.1:65536", false}, {"http://127.0.0.1:", false},
      {"http://127.0.0.1:-1", false},    {"http://127.0.0.1:++80", false},
      {"HTTP://127.0.0.1:5173", false},  {"http://example.com", false},
      {"http://127.0.0.2", false},       {"http://localhost.evil", false},
      {"halvane-ui://localhost/", false}, {"null", false},
  };
  for (const auto& c : cases) {
    auto r = get("/v1/health", {{"Origin", c.origin}});
    // An origin that is not allowed still gets its 200. Only the header is withheld, and it is the
    // browser that then keeps the reply from the page.
    EXPECT_EQ(r.result_int(), 200);
    EXPECT_EQ(header(r, http::field::access_control_allow_origin), c.allowed ? c.origin : "<none>") << c.origin;
  }
  // The 401 carries the CORS headers too; without them a page could not read the status and would
  // see only a network error.
  auto refused = get("/v1/clips/" + some_id + "/file", {{"Origin", "http://127.0.0.1:5173"}});
  EXPECT_EQ(refused.result_int(), 401);
  EXPECT_EQ(header(refused, http::field::access_control_allow_origin), "http://127.0.0.1:5173");
  EXPECT_EQ(header(refused, http::field::access_control_expose_headers), "content-range,accept-ranges,content-length");
}

TEST_F(RouterTest, PreflightIsAnsweredBeforeTheGuard) {
  // Browsers send a preflight without credentials, so a guard placed before it would answer 401
  // and the real request would never be sent.
  auto r = request(http::verb::options, "/v1/clips/" + some_id + "/file",
                   {{"Origin", "http://localhost:5173"}, {"Access-Control-Request-Method", "GET"},
                    {"Access-Control-Request-Headers", "range"}});
  EXPECT_EQ(r.result_int(), 200);
  EXPECT_EQ(r.body(), "");
  EXPECT_EQ(header(r, http::field::access_control_allow_origin), "http://localhost:5173");
  EXPECT_EQ(header(r, http::field::access_control_allow_methods), "GET,HEAD,OPTIONS");
  // The list is fixed and not an echo: only "range" was asked for, and all three names come back.
  EXPECT_EQ(header(r, http::field::access_control_allow_headers), "authorization,range,content-type");
  EXPECT_EQ(header(r, http::field::access_control_allow_credentials), "<none>");
  EXPECT_EQ(header(r, http::field::access_control_max_age), "<none>");
}

TEST_F(RouterTest, RequestTargetsWithTheirQueryNeverReachALogLine) {
  // The capture must exist before the requests. The first one passes the guard and fails at the
  // lookup, the second fails at parsing the id, so two different refusals are covered at the most
  // detailed log level.
  CapturedLog logs("trace");
  (void)get("/v1/clips/" + some_id + "/file?token=" + token_);
  (void)get("/v1/clips/not-an-id/file?token=" + token_);
  for (const auto& line : logs.lines()) EXPECT_THAT(line, ::testing::Not(HasSubstr(token_)));
}

}  // namespace
}  // namespace ovist_recorder::testing
