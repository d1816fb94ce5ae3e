// The Zenthra leaderboard lookup against a loopback server.
#include <gtest/gtest.h>

#include "events/enrich/leaderboard.h"
#include "http_fake.h"

namespace ovist_events::enrich {
namespace {

std::shared_ptr<pack::Pack> pack_with(std::string base, std::string leaderboard, std::string platform) {
  auto p = std::make_shared<pack::Pack>();
  p->id = "zenthra";
  p->enrichment.zenthra_leaderboard = pack::ZenthraLeaderboard{boost::urls::url(base), std::move(leaderboard), std::move(platform)};
  return p;
}

TEST(Leaderboard, NoSettingsNoEnricher) {
  pack::Pack p;
  const auto list = client_new(p);
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty());
}

TEST(Leaderboard, TheLookupSendsAnEncodedGetAndFindsThePlayer) {
  testing::HttpFake server(R"({"data":[
    {"rank":1,"name":"someone","steamName":null,"psnName":"x","xboxName":null,"league":"Gold","rankScore":10,"fame":3},
    {"rank":7,"name":"other","steamName":"s","psnName":"PLAYER one/é","xboxName":null,"league":"Diamond","rankScore":5120.4,"fame":99}]})");
  const auto p = pack_with("http://127.0.0.1:" + std::to_string(server.port()) + "/api/", "season 3/solo", "crossplay");
  auto list = client_new(*p);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  const auto& enricher = *list->front();
  EXPECT_EQ(enricher.id(), "zenthra-leaderboard");

  const auto rank = enricher.lookup(std::string("player ONE/é"));
  ASSERT_TRUE(rank) << rank.error().message;
  ASSERT_TRUE(*rank);
  EXPECT_EQ((*rank)->rank, 7u);
  EXPECT_EQ((*rank)->leaderboard, "season 3/solo");
  EXPECT_EQ((*rank)->league, "Diamond");
  EXPECT_EQ((*rank)->score, 5120);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].starts_with("GET /api/v1/leaderboard/season%203%2Fsolo/crossplay?name=player+ONE%2F%C3%A9 HTTP/1.1"))
      << requests[0];
  EXPECT_NE(requests[0].find("\r\nUser-Agent: ovist/0.1.2"), std::string::npos) << requests[0];

  EXPECT_FALSE(*enricher.lookup(std::string("player ONE/É"))) << "only ASCII letters compare without case";
  EXPECT_FALSE(*enricher.lookup(std::nullopt));
  EXPECT_EQ(server.requests().size(), 2u) << "nothing is sent without a name";
}

TEST(Leaderboard, ABaseThatTakesNoPathFails) {
  const auto p = pack_with("mailto:someone@example.com", "a", "b");
  auto list = client_new(*p);
  ASSERT_TRUE(list);
  const auto r = list->front()->lookup(std::string("x"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "base URL cannot have a path");
}

TEST(Leaderboard, AReplyThatIsNotTheListFails) {
  testing::HttpFake server(R"({"items":[]})");
  const auto p = pack_with("http://127.0.0.1:" + std::to_string(server.port()), "a", "b");
  const auto r = (*client_new(*p)).front()->lookup(std::string("x"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("error decoding response body")) << r.error().message;
}

}  // namespace
}  // namespace ovist_events::enrich
