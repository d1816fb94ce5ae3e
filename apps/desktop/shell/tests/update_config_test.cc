/*
 * Checks the updater's parts that need no network: the keys and feed template become a config or a
 * reason, the environment overrides them in a development build, version strings are parsed and
 * ordered, and states become JSON. Each test calls these functions directly and shares no objects
 * with the others. The environment test changes variables of the whole process, so it unsets both
 * before it ends.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "updater/config.h"
#include "updater/update_state.h"
#include "updater/version.h"

namespace ovist_desktop::updater {
namespace {

constexpr std::string_view kFeed = "https://updates.example/desktop/{channel}/latest.json";

TEST(UpdateConfig, NeedsAKeyAndAFeedThatReadAsAddressesForBothChannels) {
  struct Case {
    std::optional<std::string> pubkey;
    std::string build_key, endpoint;
    std::string outcome;  // the stable feed and the key, or the reason
  };
  // The first key wins unless it is blank, and what is used is trimmed: " APP " beats "KEY", while
  // "" falls through to " KEY ". Blank includes the wide space U+3000. The key is settled before
  // the feed, and the address is judged after `{channel}` is filled in, as "no scheme/stable"
  // shows.
  const Case cases[] = {
      {std::nullopt, "", std::string(kFeed), std::string(kNoKey)},
      {" \t\u3000\n", " \n", std::string(kFeed), std::string(kNoKey)},
      {"", " KEY ", std::string(kFeed), "https://updates.example/desktop/stable/latest.json KEY"},
      {" APP ", "KEY", std::string(kFeed), "https://updates.example/desktop/stable/latest.json APP"},
      {std::nullopt, "KEY", "  ", std::string(kNoFeed)},
      {std::nullopt, "KEY", "no scheme/{channel}", "the update endpoint no scheme/stable isn't a URL: "},
  };
  for (const auto& c : cases) {
    auto config = resolve_config({c.pubkey, c.build_key, c.endpoint});
    const std::string got = config ? config->stable_feed + " " + config->key : config.error();
    // Only the start is compared, because the last row's message goes on with the reason the
    // address failed to parse.
    EXPECT_TRUE(got.starts_with(c.outcome)) << got;
  }
  // The placeholder is replaced wherever it stands, not just the first time.
  auto config = resolve_config({std::nullopt, "KEY", "https://u.example/{channel}/{channel}.json"});
  ASSERT_TRUE(config);
  EXPECT_EQ(config->feed(UpdateChannel::beta), "https://u.example/beta/beta.json");
}

TEST(UpdateConfig, TheEnvironmentReplacesKeysAndFeedForOneRunOfADevelopmentBuildOnly) {
  using recorder::BuildKind;
  setenv("OVIST_UPDATE_KEY", " RUNKEY ", 1);
  setenv("OVIST_UPDATE_ENDPOINT", "https://127.0.0.1:9/{channel}/latest.json", 1);
  auto s = UpdateSettings::from_build(BuildKind::development, "APP", "BUILD", kFeed);
  EXPECT_EQ(s.pubkey, "RUNKEY");
  EXPECT_EQ(s.build_key, "RUNKEY");
  EXPECT_EQ(s.endpoint, "https://127.0.0.1:9/{channel}/latest.json");

  // A release build keeps the key and feed it was built with.
  s = UpdateSettings::from_build(BuildKind::release, "APP", "BUILD", kFeed);
  EXPECT_EQ(s.pubkey, "APP");
  EXPECT_EQ(s.build_key, "BUILD");
  EXPECT_EQ(s.endpoint, kFeed);
  // One built without a key can't update itself, whatever the environment offers.
  auto config = resolve_config(UpdateSettings::from_build(BuildKind::release, std::nullopt, "", kFeed));
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error(), kNoKey);

  // A blank variable counts as unset, so "APP" stays and no empty key replaces it.
  setenv("OVIST_UPDATE_KEY", "  ", 1);
  unsetenv("OVIST_UPDATE_ENDPOINT");
  s = UpdateSettings::from_build(BuildKind::development, "APP", "BUILD", kFeed);
  EXPECT_EQ(s.pubkey, "APP");
  EXPECT_EQ(s.endpoint, kFeed);
  unsetenv("OVIST_UPDATE_KEY");
}

TEST(UpdateVersion, OrdersAsSemanticVersions) {
  // Each is below the next.
  const char* ordered[] = {"0.1.2-alpha", "0.1.2-alpha.1", "0.1.2-alpha.beta", "0.1.2-beta.2", "0.1.2-beta.11", "0.1.2-rc.1",
                           "0.1.2",       "0.1.10",        "0.2.0",            "1.0.0"};
  // Stops one short of the end because each step compares a pair. Numeric parts compare as
  // numbers: beta.2 is below beta.11, and 0.1.2 is below 0.1.10.
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    auto a = Version::parse(ordered[i]), b = Version::parse(ordered[i + 1]);
    ASSERT_TRUE(a && b) << ordered[i];
    EXPECT_LT(*a, *b) << ordered[i] << " < " << ordered[i + 1];
  }
  // Build metadata plays no part in equality but is kept in text(), which drops only the leading
  // v.
  EXPECT_EQ(*Version::parse("v0.2.0+build.7"), *Version::parse("0.2.0"));
  EXPECT_EQ(Version::parse("v0.2.0-rc.1+build.7")->text(), "0.2.0-rc.1+build.7");
  for (auto bad : {"0.2", "0.2.0.1", "01.2.0", "0.2.0-", "0.2.0-01", "0.2.0+", "0.2.x", "", "0.2.0-a..b", "99999999999999999999.0.0"})
    EXPECT_FALSE(Version::parse(bad)) << bad;
}

TEST(UpdateState, WritesTheTaggedFormAndTheCheckTime) {
  EXPECT_EQ(json::to_json(UpdateState(UpdateState::Idle{})), R"({"type":"idle"})");
  EXPECT_EQ(json::to_json(UpdateState(UpdateState::UpToDate{1700000000123})), R"({"type":"upToDate","checkedAt":1700000000123})");
  EXPECT_EQ(json::to_json(UpdateState(UpdateState::Failed{"x"})), R"({"type":"failed","error":"x"})");
  using std::chrono::system_clock;
  // A time before the epoch becomes 0 and doesn't wrap to a huge unsigned number. Microseconds are
  // cut, not rounded: 1700000000123999 gives 1700000000123.
  EXPECT_EQ(checked_at(system_clock::time_point(std::chrono::milliseconds(-5))), 0u);
  EXPECT_EQ(checked_at(system_clock::time_point(std::chrono::microseconds(1700000000123999))), 1700000000123u);
}

}  // namespace
}  // namespace ovist_desktop::updater
