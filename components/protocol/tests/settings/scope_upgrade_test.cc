// Older stored documents brought up to date: the legacy combined row and stored PC scopes.
#include <gtest/gtest.h>

#include "protocol/settings/scope_upgrade.h"
#include "settings_fixture.h"

namespace ovist_protocol::settings::testing {
namespace {

// A combined document as an earlier version stored it: no `recording`, a desktop buffer on.
std::string legacy_document(std::string_view video_source) {
  Settings s = default_settings();
  s.capture.recording.reset();
  s.capture.desktop_buffer = {true, Smoothness::smooth};
  std::string text = json::to_json(s);
  std::string source = R"("videoSource":{"type":"auto"})";
  text.replace(text.find(source), source.size(), fmt::format(R"("videoSource":{})", video_source));
  return text;
}

TEST(ScopeUpgrade, LegacyDocumentWithDesktopBufferOnAMonitor) {
  Settings legacy = read_ok<Settings>(legacy_document(R"({"type":"monitor","id":"m1"})"));
  ASSERT_FALSE(legacy.capture.recording);
  Scopes scopes = split_with_defaults(legacy);
  EXPECT_TRUE(upgrade_pc_scope(scopes.pc));
  EXPECT_EQ(scopes.pc.capture.recording,
            (RecordingSettings{RecordingMode::replay_buffer, BetweenGames{DesktopReplayBuffer{Smoothness::smooth}}}));
  EXPECT_TRUE(scopes.pc.capture.video_source.is<MonitorSource>());
  EXPECT_TRUE(scopes.pc.hotkeys.bindings);
}

TEST(ScopeUpgrade, LegacyDocumentWithGameWindow) {
  Scopes scopes = split_with_defaults(read_ok<Settings>(legacy_document(R"({"type":"gameWindow"})")));
  EXPECT_TRUE(upgrade_pc_scope(scopes.pc));
  EXPECT_EQ(scopes.pc.capture.recording,
            (RecordingSettings{RecordingMode::replay_buffer, BetweenGames{BetweenGames::Nothing{}}}));
  EXPECT_TRUE(scopes.pc.capture.video_source.is<VideoSourceSetting::Auto>());
}

TEST(ScopeUpgrade, UpToDateScopeIsNotChanged) {
  PcSettings pc = default_scopes("/data/lib").pc;
  EXPECT_TRUE(upgrade_pc_scope(pc));  // the first start adds the binding set
  PcSettings stored = read_ok<PcSettings>(json::to_json(pc));
  EXPECT_FALSE(upgrade_pc_scope(stored));
  EXPECT_EQ(stored, pc);
}

}  // namespace
}  // namespace ovist_protocol::settings::testing
