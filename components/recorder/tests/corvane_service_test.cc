// The account link service over scripted settings and tickets, a clock moved by hand and the
// stand-in Corvane service: linking, renewal, the settings cache, unlinking and the stored link.
#include <gtest/gtest.h>

#include "corvane_support.h"
#include "recorder/door/door.h"
#include "runtime/mpsc.h"
#include "support/captured_log.h"

namespace ovist_recorder::corvane {
namespace {

using namespace std::chrono_literals;
using testing::enabled;
using testing::ServiceRig;
using testing::StandInCorvane;
using ovist_runtime::testing::CapturedLog;
using Route = StandInCorvane::Route;
using K = CorvaneLink;
namespace st = ovist_protocol::status;

constexpr std::int64_t kHour = 3'600'000;

// A stored link whose token expires at `expires_at`.
StoredLink link_expiring(std::int64_t expires_at) {
  StoredLink link;
  link.corvane_id = ovist_protocol::settings::CorvaneId{"Old#0001"};
  link.platform_account = "76561197960287930";
  link.token = ovist_corvane::CorvaneToken{"old-access", expires_at, std::nullopt};
  return link;
}

// The stand-in's token from now on expires at `exp_s` (Unix seconds).
void token_expiring(StandInCorvane& corvane, std::int64_t exp_s) {
  corvane.script(Route::token, StandInCorvane::Reply{200, StandInCorvane::token_body(StandInCorvane::access_token(exp_s, "sub-2"))});
}

bool is_linked(const CorvaneLink& l) { return l.is<K::Linked>(); }

// Settings stored from an earlier run.
CorvaneIntegration stored_settings() {
  CorvaneClientConfig c;
  c.token_url = "https://corvane.example/token";
  c.api_url = "https://corvane.example/api";
  return enabled(std::move(c));
}

TEST(CorvaneService, ALinkWaitsForTheGameThenSignsInWithTheProfilesName) {
  ServiceRig rig;
  CapturedLog log;
  const std::int64_t exp_s = 1'800'000'000;
  token_expiring(rig.corvane, exp_s);
  EXPECT_EQ(rig.run(rig.service->request_link(st::LinkPlatform::steam)), (K{K::Waiting{}}));
  EXPECT_EQ(log.matching({"INFO", "ovist_recorder::corvane", "Corvane link waits for the game", "platform=Steam"}).size(), 1u);
  EXPECT_EQ(rig.tickets->asked(), 0);

  rig.start_game();
  const K linked{K::Linked{st::LinkPlatform::steam, ovist_protocol::settings::CorvaneId{"Player#0042"},
                           ovist_protocol::UnixMillis{exp_s * 1000}}};
  EXPECT_EQ(rig.service->link_state(), linked);
  // The first settings publish the state as it was.
  EXPECT_EQ(rig.published(), (std::vector<K>{K{K::Unlinked{}}, K{K::Waiting{}}, K{K::Linking{}}, linked}));
  EXPECT_EQ(rig.tickets->released(), 1);
  const auto stored = rig.stored_link();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->platform_account, "76561197960287930");
  EXPECT_EQ(stored->token.expires_at, exp_s * 1000);
  EXPECT_EQ(rig.service->linked_id(), (ovist_protocol::settings::CorvaneId{"Player#0042"}));
  EXPECT_EQ(log.with("Corvane account linked platform=Steam").size(), 1u);
  // The default user agent announces this recorder.
  EXPECT_EQ(rig.corvane.seen().at(0).headers.at("user-agent"), "Halvane/0.1.2");
}

TEST(CorvaneService, FailedLinksGiveTheirReasonsAndKeepAnEarlierLink) {
  struct Case {
    std::optional<SteamTicketError> ticket;
    std::optional<StandInCorvane::Reply> token;
    CorvaneLinkError reason;
  };
  const Case cases[] = {
      {SteamTicketError{SteamTicketFailure::not_owned, "no licence"}, std::nullopt, CorvaneLinkError::game_not_owned},
      {SteamTicketError{SteamTicketFailure::steam_not_running, "off"}, std::nullopt, CorvaneLinkError::steam_not_running},
      {SteamTicketError{SteamTicketFailure::other, "x"}, std::nullopt, CorvaneLinkError::steam_unavailable},
      {std::nullopt, StandInCorvane::Reply{401, "{}"}, CorvaneLinkError::rejected},
      {std::nullopt, StandInCorvane::Reply{200, "not json"}, CorvaneLinkError::rejected},
  };
  for (const auto& c : cases) {
    ServiceRig rig;
    CapturedLog log;
    rig.tickets->fail(c.ticket);
    if (c.token) rig.corvane.script(Route::token, *c.token);
    (void)rig.service->set_game_running(true);
    EXPECT_EQ(rig.run(rig.service->request_link(st::LinkPlatform::steam)), (K{K::Failed{st::LinkPlatform::steam, c.reason}}));
    EXPECT_EQ(log.with("Corvane link failed reason=" + json::debug_form(c.reason)).size(), 1u);
    EXPECT_FALSE(rig.stored_link());
  }

  // A failure while linked shows the link; the profile failing only loses the name.
  ServiceRig rig(LoadedEntries{std::nullopt, link_expiring(1'900'000'000'000)});
  (void)rig.service->set_game_running(true);
  rig.tickets->fail(SteamTicketError{SteamTicketFailure::other, "x"});
  EXPECT_TRUE(is_linked(rig.run(rig.service->request_link(st::LinkPlatform::steam))));
  rig.tickets->fail(std::nullopt);
  rig.corvane.script(Route::profile, StandInCorvane::Reply{500, "{}"});
  const auto relinked = rig.run(rig.service->request_link(st::LinkPlatform::steam));
  ASSERT_TRUE(is_linked(relinked));
  EXPECT_EQ(relinked.get<K::Linked>()->corvane_id, std::nullopt);
}

TEST(CorvaneService, TheSettingsAreFetchedAtStartAndEveryHourAndCachedForAnHour) {
  ServiceRig rig;
  auto refresh = rig.service->spawn_link();
  ASSERT_TRUE(ovist_runtime::testing::wait_until([&] { return rig.settings->asked() == 1; }, 1ms));
  rig.clock->advance(10min);
  EXPECT_TRUE(rig.run(testing::fetch_gated(rig.service, false)));
  EXPECT_EQ(rig.settings->asked(), 1);
  rig.clock->advance(50min);
  ASSERT_TRUE(ovist_runtime::testing::wait_until([&] { return rig.settings->asked() == 2; }, 1ms));
  refresh.abort();

  // A renewal inside the hour after a link asks no settings.
  (void)rig.service->set_game_running(true);
  ASSERT_TRUE(is_linked(rig.run(rig.service->request_link(st::LinkPlatform::steam))));
  const int asked = rig.settings->asked();
  rig.clock->advance(10min);
  EXPECT_TRUE(rig.run(testing::renew_gated(rig.service)));
  EXPECT_EQ(rig.settings->asked(), asked);
  EXPECT_EQ(rig.corvane.count(Route::token), 2u);
}

TEST(CorvaneService, AGameStartRenewsEightHoursBeforeTheExpiryButNotASecondEarlier) {
  constexpr std::int64_t kExpiry = 1'700'000'000'000;
  for (const std::int64_t before : {8 * kHour, 8 * kHour + 1000}) {
    ServiceRig rig(LoadedEntries{stored_settings(), link_expiring(kExpiry)}, kExpiry - before);
    rig.start_game();
    EXPECT_EQ(rig.corvane.count(Route::token), before == 8 * kHour ? 1u : 0u) << before;
  }
}

TEST(CorvaneService, EqualRenewalFailuresLogAndPublishOnce) {
  ServiceRig rig(LoadedEntries{std::nullopt, link_expiring(1'700'000'000'000 + kHour)});
  CapturedLog log;
  // The game's start renews and is refused; two more refusals log and publish nothing.
  rig.corvane.script(Route::token, StandInCorvane::Reply{401, "{}"});
  rig.start_game();
  const std::size_t before = rig.published().size();
  for (int i = 0; i < 2; ++i) EXPECT_FALSE(rig.run(testing::renew_gated(rig.service)));
  EXPECT_EQ(log.with("Corvane sign-in can't be renewed reason=Rejected").size(), 1u);
  EXPECT_EQ(rig.published().size(), before);
  // Refused before the expiry it still reads linked; from the expiry on, expired.
  EXPECT_TRUE(is_linked(rig.service->link_state()));
  rig.clock->advance(1h);
  EXPECT_EQ(rig.service->link_state(),
            (K{K::Expired{st::LinkPlatform::steam, ovist_protocol::settings::CorvaneId{"Old#0001"}, CorvaneLinkError::rejected}}));

  // A renewal in between clears the failure, so the next one logs again.
  rig.corvane.script(Route::token, std::nullopt);
  EXPECT_TRUE(rig.run(testing::renew_gated(rig.service)));
  rig.corvane.script(Route::token, StandInCorvane::Reply{401, "{}"});
  EXPECT_FALSE(rig.run(testing::renew_gated(rig.service)));
  EXPECT_EQ(log.with("Corvane sign-in can't be renewed").size(), 2u);
}

TEST(CorvaneService, ARenewalThatCannotBeKeptIsKeptByTheNextHolderOfTheGate) {
  ServiceRig rig(LoadedEntries{std::nullopt, link_expiring(1'700'000'000'000)});
  CapturedLog log;
  // The game's start renews; the store refuses the new sign-in.
  rig.store->failing_ = true;
  rig.start_game();
  const auto renewed = rig.service->current_link();
  ASSERT_TRUE(renewed);
  ASSERT_NE(renewed->token.access, "old-access");
  EXPECT_EQ(log.matching({"WARN", "can't keep the renewed Corvane sign-in", "the credential store failed: locked"}).size(), 1u)
      << ::testing::PrintToString(log.lines());
  EXPECT_FALSE(rig.stored_link());
  rig.store->failing_ = false;
  rig.run(testing::enter_gate(rig.service));
  EXPECT_EQ(rig.stored_link(), *renewed);
  // Kept once; the next holders write nothing more.
  rig.store->failing_ = true;
  rig.run(testing::enter_gate(rig.service));
  EXPECT_EQ(log.with("can't keep the renewed Corvane sign-in").size(), 1u);
}

TEST(CorvaneService, AnUnlinkTheStoreRefusesChangesNothingAndTwoUnlinksBothSucceed) {
  ServiceRig rig(LoadedEntries{std::nullopt, link_expiring(1'900'000'000'000)});
  rig.store->failing_ = true;
  auto refused = rig.run(rig.service->unlink());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the credential store failed: locked");
  EXPECT_TRUE(is_linked(rig.service->link_state()));
  EXPECT_TRUE(rig.published().empty());
  rig.store->failing_ = false;
  EXPECT_EQ(rig.run(rig.service->unlink()).value(), (K{K::Unlinked{}}));
  EXPECT_EQ(rig.run(rig.service->unlink()).value(), (K{K::Unlinked{}}));
  EXPECT_EQ(rig.service->linked_id(), std::nullopt);
}

TEST(CorvaneService, AnUnlinkCommandTheStoreRefusesIsAnsweredUnavailableWithTheStoresText) {
  ServiceRig rig(LoadedEntries{std::nullopt, link_expiring(1'900'000'000'000)});
  // The link commands never reach the orchestrator.
  auto inbox = ovist_runtime::mpsc::channel<orchestrator::OrchestratorMessage>(1);
  const door::Answerers answerers{.orchestrator = orchestrator::OrchestratorHandle(std::move(inbox.first)),
                                  .corvane = rig.service};
  const ovist_protocol::api::Command unlink{ovist_protocol::api::commands::UnlinkCorvane{}};
  rig.store->failing_ = true;
  auto refused = rig.run(door::request(answerers, door::Caller::local, unlink));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), ovist_protocol::api::CommandError::unavailable("the credential store failed: locked"))
      << refused.error().to_api_error().message;
  EXPECT_TRUE(is_linked(rig.service->link_state()));
  rig.store->failing_ = false;
  auto unlinked = rig.run(door::request(answerers, door::Caller::local, unlink));
  ASSERT_TRUE(unlinked);
  EXPECT_EQ(*unlinked, ovist_protocol::api::ResponseBody(ovist_protocol::api::bodies::CorvaneLink{K{K::Unlinked{}}}));
}

TEST(CorvaneService, SettingsThatSwitchTheLinkOffForgetTheSignIn) {
  ServiceRig rig(LoadedEntries{std::nullopt, link_expiring(1'900'000'000'000)});
  CapturedLog log;
  ASSERT_TRUE(rig.store->set(kLinkEntry, json::to_json(link_expiring(1))));
  rig.settings->set(CorvaneIntegration{CorvaneIntegration::Disabled{}});
  EXPECT_TRUE(rig.run(testing::fetch_gated(rig.service, true)));
  EXPECT_EQ(rig.service->link_state(), (K{K::Unavailable{}}));
  EXPECT_EQ(rig.published(), (std::vector<K>{K{K::Unavailable{}}}));
  EXPECT_EQ(log.with("Corvane linking switched off forgot_sign_in=true").size(), 1u);
  EXPECT_FALSE(rig.stored_link());
  EXPECT_EQ(rig.store->get(kIntegrationEntry).value(), R"({"state":"disabled"})");
  // The same settings again store and publish nothing.
  EXPECT_TRUE(rig.run(testing::fetch_gated(rig.service, true)));
  EXPECT_EQ(rig.published().size(), 1u);
  EXPECT_EQ(rig.run(rig.service->request_link(st::LinkPlatform::steam)), (K{K::Unavailable{}}));
}

TEST(CorvaneService, AFailedFetchServesTheKnownSettingsAndOtherwiseItsReason) {
  ServiceRig known(LoadedEntries{stored_settings(), std::nullopt});
  known.settings->set(std::unexpected(IntegrationFetchError::unreachable("down")));
  EXPECT_EQ(known.run(known.service->request_link(st::LinkPlatform::steam)), (K{K::Waiting{}}));

  ServiceRig unknown;
  unknown.settings->set(std::unexpected(IntegrationFetchError::not_signed_in()));
  EXPECT_EQ(unknown.run(unknown.service->request_link(st::LinkPlatform::steam)),
            (K{K::Failed{st::LinkPlatform::steam, CorvaneLinkError::sign_in_required}}));
  unknown.settings->set(std::unexpected(IntegrationFetchError::unreachable("down")));
  EXPECT_EQ(unknown.run(unknown.service->request_link(st::LinkPlatform::steam)),
            (K{K::Failed{st::LinkPlatform::steam, CorvaneLinkError::offline}}));
}

}  // namespace
}  // namespace ovist_recorder::corvane
