// The catalog feed pull against the stand-in cloud's feed, with a real library and an
// orchestrator played by the test: the stored position, the pages and their order, what ends a
// pull, and the push lock it shares with the change push.
#include "recorder/cloud/sync/feed.h"

#include <gtest/gtest.h>

#include "cloud_support.h"
#include "recorder/cloud/sync/push.h"

namespace ovist_recorder::testing {
namespace {

namespace api = ovist_protocol::api;
namespace connector = cloud::connector;
using namespace std::chrono_literals;

constexpr std::string_view kFeed = "GET /v1/sync/feed";

TEST(FeedPosition, DigitsAfterAtMostOnePlusElseTheStart) {
  const std::vector<std::pair<std::optional<std::string>, std::uint64_t>> cases{
      {std::nullopt, 0},
      {"42", 42},
      {"+42", 42},
      {"18446744073709551615", 18'446'744'073'709'551'615ULL},
      {"abc", 0},
      {"-1", 0},
      {"", 0},
      {"+", 0},
      {"++1", 0},
      {"4 2", 0},
      {"12a", 0},
      {"18446744073709551616", 0},
  };
  for (const auto& [text, position] : cases) EXPECT_EQ(connector::feed_position(text), position) << text.value_or("<none>");
}

class FeedPull : public CloudTest {
 protected:
  void SetUp() override {
    CloudTest::SetUp();
    played_.emplace(rt_, lib());
  }
  void TearDown() override { played_.reset(); }

  std::expected<void, api::CommandError> pull() { return pull_with(played_->handle()); }
  std::expected<void, api::CommandError> pull_with(const orchestrator::OrchestratorHandle& orchestrator) {
    return wait(connector::pull_feed(handle_, orchestrator));
  }
  std::optional<std::string> cursor() { return ok(lib().meta("cloud_feed_cursor")); }
  void store_cursor(std::string text) { ok(lib().set_meta("cloud_feed_cursor", std::optional<std::string>(std::move(text)))); }
  std::vector<std::string> asked() const {
    std::vector<std::string> out;
    for (const auto& r : cloud_.requests(kFeed)) out.push_back(r.target);
    return out;
  }
  static std::vector<cat::FeedChange> changes(std::size_t n, std::optional<DeviceId> origin = DeviceId::generate()) {
    std::vector<cat::FeedChange> out;
    for (std::size_t i = 0; i < n; ++i)
      out.push_back(cat::FeedChange{i + 1, UnixMillis{1000}, origin, cat::CatalogChangeKind{cat::ClipPurged{ClipId::generate()}}});
    return out;
  }

  std::optional<PlayedOrchestrator> played_;
};

TEST_F(FeedPull, PagesAreAppliedInOrderAndEachPositionStoredBeforeTheNextRequest) {
  make_handle(true);
  cloud_.add_feed_page(cat::CatalogFeed{changes(500), 812, true});
  cloud_.add_feed_page(cat::CatalogFeed{changes(3), 815, false});
  ASSERT_TRUE(pull().has_value());
  EXPECT_EQ(asked(), (std::vector<std::string>{"/v1/sync/feed?after=0&limit=500", "/v1/sync/feed?after=812&limit=500"}));
  ASSERT_EQ(played_->state().pages.size(), 2u);
  EXPECT_EQ(played_->state().pages[0].size(), 500u);
  EXPECT_EQ(played_->state().pages[1].size(), 3u);
  EXPECT_EQ(cursor(), "815");
  EXPECT_TRUE(handle_->last_synced_at().has_value());

  // Nothing new: no message, the position stored as the cloud gives it, the sync time set.
  store_cursor("+42");
  cloud_.add_feed_page(cat::CatalogFeed{{}, 900, false});
  ASSERT_TRUE(pull().has_value());
  EXPECT_EQ(asked().back(), "/v1/sync/feed?after=42&limit=500");
  EXPECT_EQ(played_->state().pages.size(), 2u);
  EXPECT_EQ(cursor(), "900");

  for (const char* stored : {"abc", "-1", "", "+", "18446744073709551616"}) {
    store_cursor(stored);
    ASSERT_TRUE(pull().has_value());
    EXPECT_EQ(asked().back(), "/v1/sync/feed?after=0&limit=500") << stored;
  }
}

// A page that says more without moving on (its cursor the same, or back) ends the pull once it is
// applied and stored; so does the last page a pull may ask for, with the rest left to the next.
TEST_F(FeedPull, APageThatSaysMoreWithoutMovingOnEndsThePullOnceStored) {
  make_handle(true);
  const struct {
    const char* name;
    std::vector<std::uint64_t> cursors;  // of the pages the cloud gives, each saying more
    std::size_t asked;
    const char* stored;
  } cases[] = {
      {"the same cursor", {7}, 1, "7"},
      {"a cursor back", {3, 7, 3, 7}, 1, "3"},
      {"forward, then back", {9, 4, 9}, 2, "4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store_cursor("7");
    const auto before = asked().size();
    const auto applied = played_->state().pages.size();
    for (const auto cursor : c.cursors) cloud_.add_feed_page(cat::CatalogFeed{changes(2), cursor, true});
    ASSERT_TRUE(pull().has_value());
    EXPECT_EQ(asked().size() - before, c.asked);
    EXPECT_EQ(cursor(), c.stored);
    EXPECT_EQ(played_->state().pages.size() - applied, c.asked);
    cloud_.clear_feed_pages();
  }

  // A feed that always has more, one step on at a time.
  store_cursor("0");
  const auto before = asked().size();
  for (std::uint64_t i = 1; i <= connector::kFeedPagesPerPull + 5; ++i) cloud_.add_feed_page(cat::CatalogFeed{changes(1), i, true});
  ASSERT_TRUE(pull().has_value());
  EXPECT_EQ(asked().size() - before, connector::kFeedPagesPerPull);
  EXPECT_EQ(cursor(), fmt::format("{}", connector::kFeedPagesPerPull));
  ASSERT_TRUE(pull().has_value());
  EXPECT_EQ(asked()[before + connector::kFeedPagesPerPull], fmt::format("/v1/sync/feed?after={}&limit=500", connector::kFeedPagesPerPull));
}

TEST_F(FeedPull, AFailedPageLeavesThePositionAndTheSyncTime) {
  make_handle(true);
  store_cursor("5");
  const std::vector<std::pair<StandInResponse, std::string>> refusals{
      {StandInResponse::json(200, R"({"changes":[],"cursor":9})"), "Halvane Cloud is unreachable: cannot read the reply: "},
      {StandInResponse::api_error(401, "unauthorized", "the device token is not valid"),
       "Halvane Cloud answered 401 Unauthorized: the device token is not valid"},
  };
  for (const auto& [reply, text] : refusals) {
    cloud_.fault(std::string(kFeed), StandInFault{.reply = reply, .times = 1});
    const auto got = pull();
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind, api::CommandErrorKind::unavailable);
    EXPECT_TRUE(got.error().text.starts_with(text)) << got.error().text;
    EXPECT_EQ(cursor(), "5");
  }
  // The orchestrator refuses the page.
  played_->state().feed_error = api::CommandError::internal("disk I/O error");
  cloud_.add_feed_page(cat::CatalogFeed{changes(1), 9, false});
  EXPECT_EQ(pull(), std::unexpected(api::CommandError::internal("disk I/O error")));
  EXPECT_EQ(cursor(), "5");
  EXPECT_FALSE(handle_->last_synced_at().has_value());
}

TEST_F(FeedPull, AStoppedOrchestratorEndsThePullAndFreesTheLock) {
  make_handle(true);
  cloud_.add_feed_page(cat::CatalogFeed{changes(1), 9, false});
  const auto got = pull_with(stopped_orchestrator());
  EXPECT_EQ(got, std::unexpected(api::CommandError::unavailable("the recorder is shutting down")));
  EXPECT_EQ(cursor(), std::nullopt);
  // The lock is free: the next pull runs.
  cloud_.add_feed_page(cat::CatalogFeed{changes(1), 9, false});
  EXPECT_TRUE(pull().has_value());
  EXPECT_EQ(cursor(), "9");
}

TEST_F(FeedPull, UnlinkedItFailsWithoutWaitingForTheLock) {
  make_handle(false);
  auto held = handle_->push_lock().try_acquire();
  ASSERT_TRUE(held);
  EXPECT_EQ(pull(), std::unexpected(api::CommandError::unavailable("this PC is not linked")));
  EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(FeedPull, APushWaitsForARunningPull) {
  make_handle(true);
  record_change();
  cloud_.add_feed_page(cat::CatalogFeed{changes(1), 1, true});
  cloud_.add_feed_page(cat::CatalogFeed{changes(1), 2, true});
  cloud_.fault(std::string(kFeed), StandInFault{.hold = true, .times = 3});
  auto pulling = rt_.spawn(connector::pull_feed(handle_, played_->handle()));
  ASSERT_TRUE(cloud_.wait_requests(kFeed, 1, 30s));
  auto pushing = rt_.spawn(cloud::push_changes(handle_));
  for (std::size_t page = 2; page <= 3; ++page) {
    cloud_.release();
    ASSERT_TRUE(cloud_.wait_requests(kFeed, page, 30s));
  }
  // The pull is at its third page; the push has not sent anything.
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(cloud_.requests("POST /v1/sync/changes").empty());
  cloud_.release();
  EXPECT_TRUE(wait(pulling.join()).has_value());
  EXPECT_TRUE(wait(pushing.join()).has_value());
  const auto all = cloud_.requests();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back().route, "POST /v1/sync/changes");
}

}  // namespace
}  // namespace ovist_recorder::testing
