// The Corvane client over the recorder's HTTP client against the stand-in Corvane service: what
// each request carries and what each answer means.
#include <gtest/gtest.h>

#include "corvane/client.h"
#include "corvane_support.h"
#include "recorder/cloud/client/http_client.h"
#include "recorder/corvane/http_transport.h"
#include "runtime/runtime.h"
#include "stand_in/stand_in.h"
#include "test_support.h"

namespace ovist_recorder::corvane {
namespace {

using ovist_corvane::CorvaneClient;
using ovist_corvane::CorvaneClientError;
using ovist_corvane::CorvaneToken;
using ovist_corvane::testing::StandInCorvane;
using Route = StandInCorvane::Route;
using ovist_protocol::api::CorvaneClientConfig;

class CorvaneClientTest : public ::testing::Test {
 protected:
  CorvaneClientConfig config() const {
    CorvaneClientConfig c = testing::config_for(corvane_);
    c.token_url += "?tenant=t1";
    c.api_url += "//";
    c.client_secret = "a+b c/d";
    return c;
  }
  std::shared_ptr<const CorvaneClient> client(CorvaneClientConfig c) {
    auto made = CorvaneClient::create(std::move(c), std::make_shared<HttpTransport>(http_), "Halvane/0.1.2");
    EXPECT_TRUE(made) << (made ? "" : made.error().message());
    return made ? *made : nullptr;
  }
  template <class T>
  T run(ovist_runtime::Task<T> task) {
    return rt_.block_on(std::move(task));
  }
  std::string failure_of_sign_in(const std::shared_ptr<const CorvaneClient>& c) {
    auto got = run(c->sign_in_with_steam("01AB"));
    return got ? "<a token>" : got.error().message();
  }

  ovist_runtime::Runtime rt_{ovist_runtime::testing::small()};
  std::shared_ptr<cloud::client::HttpClient> http_ = std::make_shared<cloud::client::HttpClient>();
  StandInCorvane corvane_;
};

TEST_F(CorvaneClientTest, TheSignInSendsTheEightPairsInOrderWithTheTicketAndNoBearer) {
  auto c = client(config());
  auto token = run(c->sign_in_with_steam("01AB"));
  ASSERT_TRUE(token) << token.error().message();
  const auto seen = corvane_.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/oauth/token?tenant=t1&skip_link=false");
  EXPECT_EQ(seen[0].body,
            "grant_type=client_credentials&external_provider_name=steam&external_provider_token=01AB&audience=aud"
            "&app_id=480&tenancy=ten&client_id=client-1&client_secret=a%2Bb+c%2Fd");
  EXPECT_EQ(seen[0].headers.at("content-type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(seen[0].headers.at("user-agent"), "Halvane/0.1.2");
  EXPECT_FALSE(seen[0].headers.contains("authorization"));
  EXPECT_EQ(token->subject, "corvane-subject-1");
  EXPECT_GT(token->expires_at, 0);
  EXPECT_EQ(token->expires_at % 1000, 0);
}

TEST_F(CorvaneClientTest, TheOtherRequestsCarryTheBearerUnderTheApiBaseAndTheConfiguredAgent) {
  auto configured = config();
  configured.user_agent = "Corvane-Test/7";
  auto c = client(configured);
  const CorvaneToken token{"access-1", 1, std::nullopt};
  auto name = run(c->profile(token));
  ASSERT_TRUE(name) << name.error().message();
  EXPECT_EQ(*name, "Player#0042");
  auto rounds = run(c->round_stats(token));
  ASSERT_TRUE(rounds) << rounds.error().message();
  ASSERT_EQ(rounds->size(), 2u);
  EXPECT_EQ((*rounds)[0].round_id, "r-1");
  EXPECT_EQ((*rounds)[0].mode, "GM_Duo");
  EXPECT_EQ((*rounds)[0].damage_done, 411u);
  const auto seen = corvane_.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "/api/v1/shared/profile");
  EXPECT_EQ(seen[1].target, "/api/v1/discovery/roundstats");
  for (const auto& s : seen) {
    EXPECT_EQ(s.headers.at("authorization"), "Bearer access-1");
    EXPECT_EQ(s.headers.at("user-agent"), "Corvane-Test/7");
  }
}

TEST_F(CorvaneClientTest, EachAnswerHasItsMeaning) {
  auto c = client(config());
  struct Case {
    Route route;
    StandInCorvane::Reply reply;
    std::string message;
    CorvaneClientError::Kind kind;
  };
  const Case cases[] = {
      {Route::token, {401, "{}"}, "Corvane refused the sign-in (HTTP 401)", CorvaneClientError::Kind::sign_in_refused},
      {Route::token, {500, "{}"}, "unexpected Corvane response: token endpoint answered 500 Internal Server Error",
       CorvaneClientError::Kind::unexpected},
      {Route::token, {302, ""}, "unexpected Corvane response: token endpoint answered 302 Found",
       CorvaneClientError::Kind::unexpected},
      {Route::token, {200, R"({"access_token":"tok-secret","expires_in":3600.0})"},
       "unexpected Corvane response: cannot read the reply: `expires_in`: invalid type: floating point, expected i64",
       CorvaneClientError::Kind::unexpected},
      // A damaged reply with the token where a member's name goes: no name but the reply's own.
      {Route::token, {200, R"({"tok-secret":1})"},
       "unexpected Corvane response: cannot read the reply: missing field `access_token` at line 1 column 16",
       CorvaneClientError::Kind::unexpected},
      {Route::token, {200, R"({"tok-secret","expires_in":3600})"},
       "unexpected Corvane response: cannot read the reply: expected `:` at line 1 column 14",
       CorvaneClientError::Kind::unexpected},
      {Route::profile, {403, "{}"}, "Corvane refused the token (HTTP 403)", CorvaneClientError::Kind::token_refused},
      {Route::profile, {404, "{}"}, "unexpected Corvane response: v1/shared/profile answered 404 Not Found",
       CorvaneClientError::Kind::unexpected},
      {Route::rounds, {401, "{}"}, "Corvane refused the token (HTTP 401)", CorvaneClientError::Kind::token_refused},
      {Route::rounds, {200, R"({"roundStats":null})"},
       "unexpected Corvane response: cannot read the reply: `roundStats`: invalid type: null, expected a sequence",
       CorvaneClientError::Kind::unexpected},
  };
  const CorvaneToken token{"access-1", 1, std::nullopt};
  for (const auto& c2 : cases) {
    corvane_.script_next(c2.route, c2.reply);
    std::expected<void, CorvaneClientError> got;
    if (c2.route == Route::token) {
      auto r = run(c->sign_in_with_steam("01AB"));
      if (!r) got = std::unexpected(r.error());
    } else if (c2.route == Route::profile) {
      auto r = run(c->profile(token));
      if (!r) got = std::unexpected(r.error());
    } else {
      auto r = run(c->round_stats(token));
      if (!r) got = std::unexpected(r.error());
    }
    ASSERT_FALSE(got) << c2.message;
    EXPECT_EQ(got.error().message(), c2.message);
    EXPECT_EQ(got.error().kind(), c2.kind) << c2.message;
  }
  // Nothing of an empty profile is a name.
  corvane_.script_next(Route::profile, {200, "{}"});
  EXPECT_EQ(run(c->profile(token)).value(), std::nullopt);
}

TEST_F(CorvaneClientTest, OnlyHttpsOrLoopbackAddressesMakeAClient) {
  struct Case {
    std::string token_url, api_url, message;
  };
  const Case cases[] = {
      {"http://corvane.example/token", "https://a.example/", "Corvane is unreachable: tokenUrl must use https; plain http is only for a loopback host"},
      {"https://t.example/token", "ftp://a.example/", "Corvane is unreachable: apiUrl is not an http(s) URL"},
  };
  for (const auto& c : cases) {
    auto cfg = config();
    cfg.token_url = c.token_url;
    cfg.api_url = c.api_url;
    auto made = CorvaneClient::create(cfg, std::make_shared<HttpTransport>(http_), "Halvane/0.1.2");
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().message(), c.message);
  }
  auto cfg = config();
  cfg.token_url = "https://t.example/token";
  EXPECT_TRUE(CorvaneClient::create(cfg, std::make_shared<HttpTransport>(http_), "Halvane/0.1.2"));
  cfg.user_agent = "bad\nagent";
  EXPECT_FALSE(CorvaneClient::create(cfg, std::make_shared<HttpTransport>(http_), "Halvane/0.1.2"));
  // The server goes away: unreachable, the text the HTTP client's.
  auto gone = config();
  gone.token_url = "http://127.0.0.1:9/token";
  const std::string text = failure_of_sign_in(client(gone));
  EXPECT_TRUE(text.starts_with("Corvane is unreachable: ")) << text;
}

}  // namespace
}  // namespace ovist_recorder::corvane
