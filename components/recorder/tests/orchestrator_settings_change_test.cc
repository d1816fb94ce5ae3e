// Settings changes through the three commands: the checks that come before anything is stored,
// the scopes stored only when they changed (in one transaction with the cloud mark), the held
// settings and the events that follow.
#include <gtest/gtest.h>

#include "orchestrator_state_support.h"
#include "recorder/sounds/cues.h"

namespace ovist_recorder::testing {
namespace {

namespace bodies = api::bodies;
using api::ErrorCode;

class SettingsChangeTest : public StateTest {
 protected:
  std::string row(const std::string& scope) {
    return one("SELECT value || '@' || updated_at FROM scoped_settings WHERE scope = '" + scope + "'");
  }
};

TEST_F(SettingsChangeTest, ARefusedCheckStoresAndPublishesNothing) {
  const auto account_row = row("account"), pc_row = row("pc");
  auto account = scopes_.account;
  account.sharing.discord_max_megabytes = 0;
  EXPECT_EQ(refused(cmd::UpdateAccountSettings{account}),
            (api::ApiError{ErrorCode::bad_request, "sharing.discordMaxMegabytes must be 1 to 500"}));
  auto combined = ps::Settings::from_scopes(scopes_.pc, scopes_.account);
  combined.capture.fps = 0;
  EXPECT_EQ(refused(cmd::UpdateSettings{combined}),
            (api::ApiError{ErrorCode::bad_request, "capture.fps must be within 1..=240, got 0"}));
  auto pc = scopes_.pc;
  pc.capture.fps = 0;
  EXPECT_EQ(refused(cmd::UpdatePcSettings{pc}).message, "capture.fps must be within 1..=240, got 0");
  EXPECT_EQ(row("account"), account_row);
  EXPECT_EQ(row("pc"), pc_row);
  EXPECT_EQ(state().account_settings, scopes_.account);
  EXPECT_EQ(state().pc_settings, scopes_.pc);
  EXPECT_TRUE(published().empty());
}

TEST_F(SettingsChangeTest, TheHeldScopeAgainWritesNothingAndAnnouncesOnlyTheView) {
  RawDb raw(db_path());
  ASSERT_EQ(raw.exec("CREATE TRIGGER frozen BEFORE UPDATE ON scoped_settings BEGIN SELECT RAISE(ABORT, 'frozen'); END"),
            "");
  EXPECT_EQ(answered(cmd::UpdatePcSettings{scopes_.pc}), api::ResponseBody{bodies::PcSettings{scopes_.pc}});
  EXPECT_EQ(answered(cmd::UpdateAccountSettings{scopes_.account}),
            api::ResponseBody{bodies::AccountSettings{scopes_.account}});
  EXPECT_EQ(tags(published()), (std::vector<std::string>{"settingsChanged", "settingsChanged"}));
}

TEST_F(SettingsChangeTest, AChangedScopeIsStoredAndAnnouncedBeforeTheReply) {
  state().sound_cues = sounds::start(rt_.executor(), sounds::log_only_player(), events_.subscribe(), scopes_.pc.sounds);
  auto pc = scopes_.pc;
  pc.capture.fps = 30;
  pc.sounds.pack = ps::SoundPack::chime;
  const auto reply = answered(cmd::UpdatePcSettings{pc});
  EXPECT_EQ(reply.get<bodies::PcSettings>()->settings.capture.fps, 30u);
  EXPECT_EQ(state().settings.capture.fps, 30u);
  EXPECT_EQ(one("SELECT value FROM scoped_settings WHERE scope = 'pc'"), ovist_protocol::json::to_json(state().pc_settings));
  const auto events = published();
  EXPECT_EQ(tags(events), (std::vector<std::string>{"settingsChanged", "pcSettingsChanged"}));
  EXPECT_EQ(events.at(0).get<st::DaemonEvent::SettingsChanged>()->settings, state().settings);
  EXPECT_EQ(state().sound_cues->settings->get().pack, ps::SoundPack::chime);

  // The combined view splits into both scopes; what it lacks keeps the held values.
  auto combined = state().settings;
  combined.capture.fps = 48;
  combined.games = {ps::GameSettings{ovist_protocol::GameId{"cs2"}, true, {"kill"}}};
  const auto view = answered(cmd::UpdateSettings{combined});
  EXPECT_EQ(view.get<bodies::Settings>()->settings, state().settings);
  EXPECT_EQ(state().pc_settings.capture.fps, 48u);
  EXPECT_EQ(state().account_settings.games, combined.games);
  EXPECT_EQ(state().account_settings.sharing, scopes_.account.sharing);
  EXPECT_EQ(tags(published()), (std::vector<std::string>{"settingsChanged", "accountSettingsChanged", "pcSettingsChanged"}));
  EXPECT_EQ(one("SELECT value FROM scoped_settings WHERE scope = 'account'"),
            ovist_protocol::json::to_json(state().account_settings));
}

TEST_F(SettingsChangeTest, AnAccountChangeIsMarkedForTheCloudOnlyWhileLinked) {
  auto account = scopes_.account;
  account.sharing.discord_max_megabytes = 9;
  ASSERT_TRUE(run(cmd::UpdateAccountSettings{account}).has_value());
  EXPECT_EQ(one("SELECT value FROM meta WHERE key = 'cloud_account_settings_dirty'"), "<null>");
  EXPECT_EQ(tags(published()), (std::vector<std::string>{"settingsChanged", "accountSettingsChanged"}));
  cloud(true);
  account.sharing.discord_max_megabytes = 10;
  ASSERT_TRUE(run(cmd::UpdateAccountSettings{account}).has_value());
  EXPECT_EQ(one("SELECT value FROM meta WHERE key = 'cloud_account_settings_dirty'"), "1");
}

TEST_F(SettingsChangeTest, BothScopesAreStoredTogetherOrNotAtAll) {
  const auto account_row = row("account");
  RawDb raw(db_path());
  ASSERT_EQ(raw.exec("CREATE TRIGGER no_pc BEFORE UPDATE ON scoped_settings WHEN NEW.scope = 'pc' "
                     "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END"),
            "");
  auto combined = state().settings;
  combined.capture.fps = 48;
  combined.games = {ps::GameSettings{ovist_protocol::GameId{"cs2"}, true, {}}};
  EXPECT_EQ(refused(cmd::UpdateSettings{combined}),
            (api::ApiError{ErrorCode::internal, "internal error: database error: database or disk is full"}));
  EXPECT_EQ(row("account"), account_row);
  EXPECT_EQ(state().account_settings, scopes_.account);
  EXPECT_EQ(state().settings, ps::Settings::from_scopes(scopes_.pc, scopes_.account));
  EXPECT_TRUE(published().empty());
}

}  // namespace
}  // namespace ovist_recorder::testing
