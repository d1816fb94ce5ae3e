// The Epic install item and the Riot install list: what reads, what is skipped, what fails.
#include <gtest/gtest.h>

#include "protocol/games/launcher_files.h"

namespace ovist_protocol::games {
namespace {

// Reads two launcher files from JSON text: an Epic install item and the Riot list of installs.
// This test covers a full item, with unused members, one of them nested, and white space after the
// closing brace. The next two settle what may be absent or null and which faults are reported. The
// Riot test then takes its folders from member names and not from values.
TEST(EpicItem, ReadsTheMembersItUsesAndSkipsTheRest) {
  const auto item = epic::read_item(R"({"FormatVersion": 0, "DisplayName": "Fortnite", "InstallLocation": "C:\\Games\\FN",
    "LaunchExecutable": "FortniteGame/Binaries/Win64/FortniteLauncher.exe", "AppName": "Fortnite",
    "MainGameAppName": "Fortnite", "AppCategories": ["public", "games", "applications"], "bIsIncompleteInstall": false,
    "Nested": {"a": [1, {"b": null}]}}  )");
  ASSERT_TRUE(item) << item.error().display();
  EXPECT_EQ(item->display_name, "Fortnite");
  EXPECT_EQ(item->install_location, "C:\\Games\\FN");
  EXPECT_EQ(item->launch_executable, "FortniteGame/Binaries/Win64/FortniteLauncher.exe");
  EXPECT_EQ(item->main_game_app_name, "Fortnite");
  EXPECT_EQ(item->app_categories, (std::vector<std::string>{"public", "games", "applications"}));
  EXPECT_FALSE(item->is_incomplete_install);
}

TEST(EpicItem, AbsentAndNullMembers) {
  const auto minimal = epic::read_item(R"({"DisplayName": "A", "InstallLocation": "B", "AppName": "C",
    "MainGameAppName": null, "AppCategories": null})");
  ASSERT_TRUE(minimal) << minimal.error().display();
  // An absent launch executable reads as an empty string, unlike the two members below, which
  // become empty optionals when null.
  EXPECT_EQ(minimal->launch_executable, "");
  EXPECT_FALSE(minimal->main_game_app_name);
  EXPECT_FALSE(minimal->app_categories);
  const auto empty_categories = epic::read_item(R"({"DisplayName": "A", "InstallLocation": "B", "AppName": "C", "AppCategories": []})");
  ASSERT_TRUE(empty_categories);
  // An empty array gives a list with no elements, which differs from the missing list that null
  // gives; code using the item can tell the two apart.
  EXPECT_EQ(empty_categories->app_categories, std::vector<std::string>{});
}

TEST(EpicItem, Faults) {
  struct Case {
    const char* text;
    const char* starts;
  };
  // LaunchExecutable may be left out, as the test above shows, but an explicit null is a fault. A
  // second value after the item is also refused.
  const Case cases[] = {
      {R"({"DisplayName": "A", "InstallLocation": "B", "AppName": "C", "LaunchExecutable": null})", "invalid type: null, expected a string"},
      {R"({"DisplayName": "A", "InstallLocation": "B", "AppName": "C", "bIsIncompleteInstall": "no"})",
       "invalid type: string \"no\", expected a boolean"},
      {R"({"DisplayName": "A", "InstallLocation": "B", "AppName": "C", "AppName": "D"})", "duplicate field `AppName`"},
      {R"({"DisplayName": "A", "InstallLocation": "B"})", "missing field `AppName`"},
      {R"({"DisplayName": "A", "InstallLocation": "B", "AppName": "C"} {})", "trailing characters"},
      {R"(["A", "B", "exe"])", "invalid length 3"},
  };
  for (const auto& c : cases) {
    const auto r = epic::read_item(c.text);
    ASSERT_FALSE(r) << c.text;
    // Only the start of the message is compared, so a case may give just its leading words, as
    // "invalid length 3" does.
    EXPECT_TRUE(r.error().message.starts_with(c.starts)) << r.error().display();
  }
}

TEST(RiotInstalls, FoldersAreTheMemberNames) {
  const auto list = riot::read_installs(R"({"associated_client": {"C:/Riot Games/League of Legends/": "C:/Riot Games/Riot Client/RiotClientServices.exe",
    "C:/Riot Games/VALORANT/live/": "x"}, "rc_default": "y"})");
  ASSERT_TRUE(list) << list.error().display();
  ASSERT_EQ(list->associated_client.size(), 2u);
  // The key keeps its forward slashes and its trailing slash exactly as written. League of Legends
  // comes first both in the text and in byte order.
  EXPECT_EQ(list->associated_client.begin()->first, "C:/Riot Games/League of Legends/");
  const auto none = riot::read_installs(R"({"rc_default": "y"})");
  // A list without associated_client is valid and empty, but a client that is not a string makes
  // the read fail.
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->associated_client.empty());
  EXPECT_FALSE(riot::read_installs(R"({"associated_client": {"a": 1}})"));
}

}  // namespace
}  // namespace ovist_protocol::games
