// Riot, Epic (with Legendary), and the registry launchers (GOG with Heroic, Ubisoft, EA and
// Blizzard) on a fixture Wine prefix in a temporary HOME.
// Records are written with designated initializers that name only the fields that matter here.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gtest/gtest.h>

#include <functional>

#include "installed_support.h"
#include "recorder/installed/sources/launchers.h"
#include "recorder/installed/sources/registry.h"
#include "recorder/installed/sources/wine.h"
#include "support/captured_log.h"
#include "support/growth.h"

namespace ovist_recorder::testing {
namespace {

namespace fs = std::filesystem;
using installed::LauncherEntry;
using ovist_protocol::games::Launcher;

// Keeps the scan's order and any repeats, so comparing the result with a list checks the order and
// the absence of duplicates as well as which games were found.
std::vector<std::string> keys(const std::vector<LauncherEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.key);
  return out;
}

// Returns a pointer into `entries`, or null when no entry has the key. The pointer lives only as
// long as the vector: on a temporary list it may be used within the same full expression, as the
// cost test below does, but not stored.
const LauncherEntry* by_key(const std::vector<LauncherEntry>& entries, std::string_view key) {
  for (const auto& e : entries)
    if (e.key == key) return &e;
  return nullptr;
}

TEST(WinePrefix, FoundByItsRegistryAndMapsDrivePaths) {
  FixtureHome home;
  // Nothing has been written under the temporary HOME yet, so no prefix is found. This has to be
  // checked before the first write.
  EXPECT_EQ(installed::wine::find_prefix(), std::nullopt);
  home.write(".wine/system.reg", "WINE REGISTRY Version 2\n");
  EXPECT_EQ(installed::wine::find_prefix(), home / ".wine");
  // An empty file is enough: its presence marks a prefix, not its text. ~/.wine is still there and
  // still valid, so the next expectation also shows that WINEPREFIX comes before the default
  // place.
  home.write("other/system.reg", "");
  ::setenv("WINEPREFIX", (home / "other").c_str(), 1);
  EXPECT_EQ(installed::wine::find_prefix(), home / "other");
  // The prefix need not exist, as mapping works on the text of the path alone. The drive letter is
  // lowered and becomes a folder under dosdevices, and backslashes become slashes: D:\Games turns
  // into /p/dosdevices/d:/Games.
  const fs::path p = "/p";
  EXPECT_EQ(installed::wine::map_path(p, "D:\\Games\\Foo\\foo.exe"), fs::path("/p/dosdevices/d:/Games/Foo/foo.exe"));
  EXPECT_EQ(installed::wine::map_path(p, "c:/x"), fs::path("/p/dosdevices/c:/x"));
  // A path that starts with no drive letter is taken as a native one and comes back unchanged,
  // even though a prefix is given.
  EXPECT_EQ(installed::wine::map_path(p, "/native/path"), fs::path("/native/path"));
  // Without a prefix there is nowhere to map the drive, so the text is kept as it is, backslashes
  // included.
  EXPECT_EQ(installed::wine::map_path(std::nullopt, "D:\\x"), fs::path("D:\\x"));
}

TEST(RiotSource, ReadsLivePatchLinesThenTheInstallList) {
  FixtureHome home;
  ovist_runtime::testing::CapturedLog log;
  const fs::path riot = home / "riot";
  // The first install path is empty and must be passed over for the one after it. That one is
  // indented, quoted and ends in a carriage return, none of which may end up in the path.
  home.write("riot/Metadata/valorant.live/valorant.product_settings.yaml",
             "x: 1\r\nproduct_install_full_path: \"\"\r\n  product_install_full_path: \"C:/Riot Games/VALORANT/live\"\r\n");
  // Only folders ending in .live count, so this patch line gives no entry even though its path is
  // well formed.
  home.write("riot/Metadata/valorant.pbe/valorant.product_settings.yaml", "product_install_full_path: 'C:/pbe'\n");
  // The client has a live folder and a path like any game, and is still left out of the list.
  home.write("riot/Metadata/riot_client.live/riot_client.product_settings.yaml", "product_install_full_path: C:/rc\n");
  // Single quotes are stripped like double ones. The product is not one with a known title, so its
  // name is made from its key with the underscore turned into a space.
  home.write("riot/Metadata/my_game.live/my_game.product_settings.yaml", "product_install_full_path: 'E:/My'\n");
  home.write("riot/Metadata/a.b.live/a.product_settings.yaml", "product_install_full_path: E:/ab\n");
  // A settings file with no install path is no error: it gives no entry and, as the empty log
  // below shows, no line either.
  home.write("riot/Metadata/none.live/none.product_settings.yaml", "nothing: here\n");
  // The byte 0xFF can't occur in UTF-8. The folder is skipped silently, so that no entry carries a
  // key that is not text.
  home.write("riot/Metadata/g\xffx.live/g\xffx.product_settings.yaml", "product_install_full_path: E:/g\n");
  // The paths are the keys of the object and the game is recognised from the path. The second
  // VALORANT folder repeats a product already found under Metadata, and C:/unknown matches no
  // game, so neither adds an entry.
  home.write("riot/RiotClientInstalls.json",
             R"({"associated_client":{"E:\\Riot\\LoR\\live":"x","D:\\Games\\LeagueOfLegends\\":"y",)"
             R"("C:/Riot Games/VALORANT/other/":"z","C:/unknown":"w"},"rc_default":"q"})");
  const fs::path prefix = "/pfx";
  auto got = installed::riot::scan(riot, prefix);
  // The Metadata games come first, then those only the install list knows. Neither group follows
  // the order written here: my_game precedes valorant, and the game on D: precedes the one on E:,
  // although the JSON names E: first.
  EXPECT_EQ(keys(got), (std::vector<std::string>{"my_game", "valorant", "league_of_legends", "bacon"}));
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].name, "my game");
  EXPECT_EQ(got[1].name, "VALORANT");
  EXPECT_EQ(got[1].install_dir, fs::path("/pfx/dosdevices/c:/Riot Games/VALORANT/live")) << "pass 1 wins";
  // The separator at the end of the listed path is dropped, so the folder's own name is still its
  // last component.
  EXPECT_EQ(got[2].install_dir, fs::path("/pfx/dosdevices/d:/Games/LeagueOfLegends"));
  EXPECT_EQ(got[3].name, "Legends of Runeterra");
  EXPECT_EQ(got[3].launcher, Launcher::riot);
  EXPECT_TRUE(log.lines().empty());

  // A broken install list costs only its own games. Those read from Metadata are still returned,
  // with one line in the log.
  home.write("riot/RiotClientInstalls.json", "not json");
  auto partial = installed::riot::scan(riot, prefix);
  EXPECT_EQ(keys(partial), (std::vector<std::string>{"my_game", "valorant"}));
  EXPECT_EQ(log.matching({"INFO", "ovist_recorder::installed::riot", "unreadable Riot client install list"}).size(), 1u);
  // One value that is not a string makes the whole list unreadable. Only the log matters here, so
  // the entries are discarded.
  home.write("riot/RiotClientInstalls.json", R"({"associated_client":{"C:/x/lor":1}})");
  (void)installed::riot::scan(riot, prefix);
  // The captured log is not cleared between scans, so these counts add up: one for the text that
  // is not JSON, two after the number, three after the null.
  EXPECT_EQ(log.with("unreadable Riot client install list").size(), 2u);
  home.write("riot/RiotClientInstalls.json", R"({"associated_client":null})");
  EXPECT_EQ(keys(installed::riot::scan(riot, prefix)), (std::vector<std::string>{"my_game", "valorant"}));
  EXPECT_EQ(log.with("unreadable Riot client install list").size(), 3u) << "null is refused; only leaving it out is empty";
  // A path written twice is accepted in this object, unlike a repeated field of an Epic manifest.
  // The game is listed once and the count of log lines stays at three.
  home.write("riot/RiotClientInstalls.json", R"({"associated_client":{"E:\\Riot\\LoR\\live":"x","E:\\Riot\\LoR\\live":"y"}})");
  EXPECT_EQ(keys(installed::riot::scan(riot, prefix)), (std::vector<std::string>{"my_game", "valorant", "bacon"}));
  EXPECT_EQ(log.with("unreadable Riot client install list").size(), 3u);
}

TEST(EpicSource, ReadsGameManifestsAndLegendaryLists) {
  FixtureHome home;
  ovist_runtime::testing::CapturedLog log;
  // Writes a manifest whose AppName is its own file name, so the keys returned tell which files
  // were accepted. `extra` is pasted in before the closing brace and must be empty or start with a
  // comma. The spaces around the name and after the folder are there to be trimmed.
  auto item = [&](const std::string& file, const std::string& extra) {
    home.write("m/" + file, R"({"DisplayName":" Sugar Rush ","InstallLocation":"D:\\Epic\\Game ","AppName":")" + file +
                                "\"" + extra + "}");
  };
  item("a.item", R"(,"LaunchExecutable":"Game/Binaries/Win64/Game.exe","AppCategories":["games","applications"])");
  // The extension is matched in any letter case. A MainGameAppName equal to the AppName marks the
  // game itself; in the next manifest it names another app, which makes that one an add-on and
  // drops it.
  item("b.ITEM", R"(,"MainGameAppName":"b.ITEM")");
  item("c.item", R"(,"MainGameAppName":"other")");
  item("d.item", R"(,"AppCategories":["addons"])");
  // An empty category list is not the same as none: this manifest is dropped because "games" is
  // not in the list, while b.ITEM, which has no list at all, is kept.
  item("e.item", R"(,"AppCategories":[])");
  item("f.item", R"(,"bIsIncompleteInstall":true)");
  // Its text would pass, but the name does not end in .item, so the file is not read as a
  // manifest.
  item("g.item.bak", "");
  home.write("m/h.item", R"({"DisplayName":"x","InstallLocation":"D:\\x"})");
  home.write("m/j.item", R"({"DisplayName":"x","InstallLocation":"D:\\x","AppName":"j","AppName":"k"})");
  // Null is refused for an optional field. Leaving LaunchExecutable out, as b.ITEM does, is
  // accepted and gives an entry without an executable.
  home.write("m/k.item", R"({"DisplayName":"x","InstallLocation":"D:\\x","AppName":"k","LaunchExecutable":null})");
  // A blank display name does not drop the game: it is kept with an empty name. An empty
  // MainGameAppName counts as absent, not as the name of another app.
  home.write("m/i.item", R"({"DisplayName":"   ","InstallLocation":"D:\\y","AppName":"i","MainGameAppName":""})");
  auto got = installed::epic::scan(home / "m", fs::path("/pfx"));
  EXPECT_EQ(keys(got), (std::vector<std::string>{"a.item", "b.ITEM", "i"}));
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].name, "Sugar Rush");
  EXPECT_EQ(got[0].install_dir, fs::path("/pfx/dosdevices/d:/Epic/Game"));
  // The executable is joined to the trimmed install folder. Game appears twice because the folder
  // ends in it and the relative path begins with it.
  EXPECT_EQ(got[0].exe, fs::path("/pfx/dosdevices/d:/Epic/Game/Game/Binaries/Win64/Game.exe"));
  EXPECT_EQ(got[1].exe, std::nullopt);
  EXPECT_EQ(got[2].name, "");
  EXPECT_EQ(log.matching({"INFO", "ovist_recorder::installed::epic", "unreadable Epic manifest", "h.item", "AppName"}).size(), 1u)
      << ::testing::PrintToString(log.lines());
  EXPECT_EQ(log.matching({"unreadable Epic manifest", "j.item", "duplicate field `AppName`"}).size(), 1u);
  EXPECT_EQ(log.matching({"unreadable Epic manifest", "k.item", "invalid type: null"}).size(), 1u);

  // Legendary's paths are native ones, so this scan takes no Wine prefix and maps nothing. The
  // entry marked as DLC is left out.
  home.write(".config/legendary/installed.json",
             R"({"Sugar":{"app_name":"Sugar","title":"Sugar Rush","install_path":"/games/Sugar","executable":"bin/sugar.exe","is_dlc":false},)"
             R"("Dlc":{"app_name":"Dlc","title":"A DLC","install_path":"/games/Dlc","is_dlc":true}})");
  home.write(".config/heroic/legendaryConfig/legendary/installed.json", "[not, json");
  auto legendary = installed::epic::scan_legendary(home / ".config");
  EXPECT_EQ(keys(legendary), std::vector<std::string>{"Sugar"});
  EXPECT_EQ(legendary[0].exe, fs::path("/games/Sugar/bin/sugar.exe"));
  EXPECT_EQ(legendary[0].launcher, Launcher::epic);
  EXPECT_EQ(log.with("unreadable Legendary game list").size(), 1u) << "one line, the other list still read";
}

TEST(Registry, ReadsWineRegistryFiles) {
  // Backslashes are escaped twice here, once for C++ and once for the registry text, so four in
  // the source are one in the key. The number after a section's bracket, the ;; line and the #time
  // line must all be passed over without ending the section.
  const auto hive = installed::registry::Hive::parse(
      "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n"
      "[Software\\\\Valve\\\\Steam] 1700000000\n#time=1\n\"SteamPath\"=\"c:\\\\program files\\\\steam\"\n"
      "\"Escapes\"=\"a\\\"b\\tc\\x263a\\0\"\n\"Exp\"=str(2):\"%SystemRoot%\\\\x\"\n\"Num\"=dword:00000001\n"
      "@=\"default\"\n[Software\\\\Valve\\\\Steam\\\\Apps\\\\730]\n\"Name\"=\"cs\"\n");
  // The first hive answers for the local machine and the second for the current user. The second
  // is empty here, so the same key asked for under current_user gives nothing.
  const installed::registry::Registry reg(hive, {});
  using installed::registry::Root;
  // Key paths and value names are matched without regard to letter case, while the value keeps its
  // own.
  EXPECT_EQ(reg.value(Root::local_machine, "SOFTWARE\\VALVE\\steam", "steampath"), "c:\\program files\\steam");
  // The quote and the tab are unescaped, \x263a becomes one character in UTF-8, and the \0 at the
  // end adds nothing to the value.
  EXPECT_EQ(reg.value(Root::local_machine, "Software\\Valve\\Steam", "Escapes"), "a\"b\tc\u263a");
  // A str(2) value is read as text, with its %SystemRoot% left unexpanded.
  EXPECT_EQ(reg.value(Root::local_machine, "Software\\Valve\\Steam", "Exp"), "%SystemRoot%\\x");
  // The value exists but is a dword. Only text values are returned, so it reads the same as a
  // missing one.
  EXPECT_EQ(reg.value(Root::local_machine, "Software\\Valve\\Steam", "Num"), std::nullopt);
  EXPECT_EQ(reg.value(Root::current_user, "Software\\Valve\\Steam", "SteamPath"), std::nullopt);
  // Only direct subkeys are listed, so the deeper Apps\730 adds no entry of its own. The name
  // comes back as the file spells it, not as it was asked for.
  auto subkeys = reg.read_key_values(Root::local_machine, "software\\valve");
  ASSERT_EQ(subkeys.size(), 1u);
  EXPECT_EQ(subkeys[0].first, "Steam");
}

// Writes one section the way Wine stores it, so callers pass plain paths and values: Software\X
// becomes [Software\\X], and a quote inside a value becomes \". Value names are written as given
// and must not hold either character.
std::string reg_key(const std::string& path, const std::vector<std::pair<std::string, std::string>>& values) {
  std::string out = "[" ;
  for (char c : path) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
  out += "] 1\n";
  for (const auto& [k, v] : values) {
    out += "\"" + k + "\"=\"";
    for (char c : v) out += c == '\\' ? std::string("\\\\") : c == '"' ? std::string("\\\"") : std::string(1, c);
    out += "\"\n";
  }
  return out + "\n";
}

TEST(RegistrySource, GogUbisoftEaAndBlizzard) {
  FixtureHome home;
  const std::string u = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
  std::string system = "WINE REGISTRY Version 2\n";
  system += reg_key("Software\\Wow6432Node\\GOG.com\\Games\\1207658924",
                    {{"gameID", "1207658924"}, {"gameName", " Ember Quest "}, {"path", "C:\\GOG\\Ember"}, {"exe", "C:\\GOG\\Ember\\ember.exe"}});
  system += reg_key("Software\\Wow6432Node\\GOG.com\\Games\\2", {{"gameName", "Dlc"}, {"path", "C:\\x"}, {"dependsOn", "1207658924"}});
  // A dependsOn of nothing but spaces counts as unset, so this game stays while the one above is
  // dropped as an add-on. It has no gameID either, and is keyed by the name of its registry key.
  system += reg_key("Software\\Wow6432Node\\GOG.com\\Games\\3", {{"gameName", "Spaces"}, {"path", "C:\\s"}, {"dependsOn", "  "}});
  system += reg_key("Software\\Wow6432Node\\Ubisoft\\Launcher\\Installs\\635", {{"InstallDir", "C:\\Games\\Harbor Siege\\"}});
  system += reg_key("Software\\Wow6432Node\\Ubisoft\\Launcher\\Installs\\636", {{"InstallDir", "C:/Games/Cold Harbor/"}});
  // A drive root has no folder name to fall back on, and no uninstall key gives one, so this
  // install yields no entry.
  system += reg_key("Software\\Wow6432Node\\Ubisoft\\Launcher\\Installs\\637", {{"InstallDir", "D:\\"}});
  system += reg_key(u + "uplay install 635", {{"DisplayName", "Harbor Siege"}, {"Publisher", "Ubisoft"}});
  // The EA app and, below it, Origin are programs by the same publisher but not games. Both have a
  // name and a folder, and are still left out.
  system += reg_key(u + "EA1", {{"DisplayName", "EA app"}, {"Publisher", "Electronic Arts"}, {"InstallLocation", "C:\\EA"}});
  system += reg_key(u + "EA2", {{"DisplayName", "Origin"}, {"Publisher", "Electronic Arts Inc."}, {"InstallLocation", "C:\\O"}});
  system += reg_key(u + "EA3", {{"DisplayName", "Iron Tide"}, {"Publisher", "Electronic Arts"},
                                {"InstallLocation", "C:\\Games\\Iron Tide\\"}, {"DisplayIcon", "\"C:\\Games\\Iron Tide\\it.exe\",0"}});
  // The publisher must be one of the accepted spellings. This one has a comma before Inc and is
  // not, which alone keeps the entry out.
  system += reg_key(u + "EA4", {{"DisplayName", "Other"}, {"Publisher", "Electronic Arts, Inc"}, {"InstallLocation", "C:\\x"}});
  system += reg_key(u + "BN1", {{"DisplayName", "Battle.net"}, {"Publisher", "Blizzard Entertainment"}, {"InstallLocation", "C:\\B"}});
  system += reg_key(u + "BN2", {{"DisplayName", "Ember Vale"}, {"Publisher", "Blizzard Entertainment"},
                                {"InstallLocation", "C:\\a,b"}, {"DisplayIcon", "C:\\a,b\\x.exe"}});
  home.write(".wine/system.reg", system);
  // The first task is not the primary one, so x.exe must be passed over for bin\tale.exe, whose
  // backslash has to become a slash on this native path.
  home.write("heroic-games/Tale/goggame-777.info",
             R"({"name":"Tale of Two","playTasks":[{"isPrimary":false,"path":"x.exe"},{"isPrimary":true,"path":"bin\\tale.exe"}]})");
  // Heroic's list gives the id and the folder; the title and the executable come from the
  // goggame-777.info file inside that folder.
  home.write(".config/heroic/gog_store/installed.json",
             R"({"installed":[{"appName":"777","install_path":")" + (home / "heroic-games/Tale").string() +
                 R"(","is_dlc":false},{"appName":"778","install_path":"/x","is_dlc":true}]})");
  const auto prefix = installed::wine::find_prefix();
  ASSERT_TRUE(prefix);
  auto got = installed::registry_games(installed::registry::Registry::of_prefix(*prefix), prefix, home / ".config");
  // The order is fixed by launcher: GOG from the registry, then Heroic's, Ubisoft, EA and
  // Blizzard. Each missing key here is one of the dropped cases above.
  EXPECT_EQ(keys(got), (std::vector<std::string>{"1207658924", "3", "777", "635", "636", "EA3", "BN2"}));
  const auto pfx = home / ".wine/dosdevices";
  const auto* gog = by_key(got, "1207658924");
  ASSERT_TRUE(gog);
  EXPECT_EQ(gog->name, "Ember Quest");
  EXPECT_EQ(gog->install_dir, pfx / "c:/GOG/Ember");
  EXPECT_EQ(gog->exe, pfx / "c:/GOG/Ember/ember.exe");
  const auto* heroic = by_key(got, "777");
  EXPECT_EQ(heroic->name, "Tale of Two");
  EXPECT_EQ(heroic->exe, home / "heroic-games/Tale/bin/tale.exe");
  EXPECT_EQ(heroic->launcher, Launcher::gog);
  EXPECT_EQ(by_key(got, "635")->name, "Harbor Siege");
  EXPECT_EQ(by_key(got, "635")->install_dir, pfx / "c:/Games/Harbor Siege");
  EXPECT_EQ(by_key(got, "636")->name, "Cold Harbor") << "named by its folder";
  EXPECT_EQ(by_key(got, "EA3")->launcher, Launcher::ea);
  EXPECT_EQ(by_key(got, "EA3")->exe, pfx / "c:/Games/Iron Tide/it.exe");
  EXPECT_EQ(by_key(got, "BN2")->launcher, Launcher::battle_net);
  EXPECT_EQ(by_key(got, "BN2")->exe, pfx / "c:/a,b/x.exe") << "the comma is no icon index";
}

// A prefix's registry lists thousands of keys under one (the uninstall keys, one a program): 16
// times the keys cost at most 64 times the time and 32 times the memory. Listing each key's
// subkeys, and finding each Ubisoft install's uninstall key, took the square of them.
TEST(RegistrySource, ManyKeysCostInStepWithTheirNumber) {
  const std::string u = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
  // Each round writes three keys but makes two games: the Ubisoft install and its uninstall key
  // are one game between them, and the EA key is the other. So 500 rounds give 1000 entries.
  auto system_reg = [&](int games) {
    std::string system = "WINE REGISTRY Version 2\n";
    for (int i = 0; i < games; ++i) {
      const std::string id = std::to_string(1000 + i);
      system += reg_key("Software\\Wow6432Node\\Ubisoft\\Launcher\\Installs\\" + id, {{"InstallDir", "C:\\Games\\U" + id}});
      system += reg_key(u + "Uplay Install " + id, {{"DisplayName", "Game " + id}, {"Publisher", "Ubisoft"}});
      system += reg_key(u + "EA" + id, {{"DisplayName", "EA Game " + id}, {"Publisher", "Electronic Arts"},
                                        {"InstallLocation", "C:\\EA\\" + id}});
    }
    return system;
  };
  const std::string small = system_reg(500), large = system_reg(8000);
  // The folder does not exist, so Heroic adds no games and the measured cost is that of the
  // registry text alone.
  const fs::path no_config = "/nonexistent/halvane-config";
  auto scan = [&](const std::string& text) {
    return installed::registry_games(installed::registry::Registry(installed::registry::Hive::parse(text), {}),
                                     std::nullopt, no_config);
  };
  ASSERT_EQ(scan(small).size(), 1000u);
  // The last of the 500 ids, 1000 + 499. Its title can only come from the uninstall key, as the
  // folder would have named it U1499.
  EXPECT_EQ(by_key(scan(small), "1499")->name, "Game 1499");
  const auto one = ovist_runtime::testing::cost_of([&] { return scan(small); });
  const auto sixteen = ovist_runtime::testing::cost_of([&] { return scan(large); });
  // Work in step with the keys would take about 16 times as long and quadratic work about 256
  // times, so a limit of 64 tells them apart and leaves room for noise.
  EXPECT_LT(sixteen.seconds, 64 * one.seconds) << one.seconds << " s, then " << sixteen.seconds;
  EXPECT_LT(sixteen.heap_bytes, 32 * one.heap_bytes);
}

// A registry file at its size cap in its worst shapes costs at most 16 times the time of
// an ordinary one of the same size (the uninstall keys of many games), and adds at most 32 times
// its size plus 64 MiB to the recorder at its peak. Names that share one string hash made both
// indexes quadratic (minutes), and empty sections took 60 times their text at the peak.
TEST(RegistrySource, WorstFilesAtTheCapCostWhatOrdinaryOnesCost) {
#if defined(__SANITIZE_ADDRESS__)
  // Cost is measured in the optimized tree; here files at the 64 MiB cap take minutes each.
  GTEST_SKIP() << "measured in the optimized build";
#endif
  constexpr std::size_t kCap = std::size_t{64} << 20;
  const std::string u = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
  const std::vector<std::pair<std::string, std::string>> ea = {
      {"DisplayName", "Iron Tide"}, {"Publisher", "Electronic Arts"}, {"InstallLocation", "C:\\Games\\Iron Tide"}};
  auto filled = [&](const std::function<std::string(std::size_t)>& unit) {
    return filled_to(kCap, "WINE REGISTRY Version 2\n", unit);
  };
  // Enough names to fill the file if a section took 300 bytes beyond the uninstall path. That path
  // is 52 characters, so 67108864 / 352 gives 190650 names.
  const std::size_t name_room = kCap / (u.size() + 300);
  const auto colliding = colliding_names(name_room);
  // Without a real collision under the library's own string hash, that shape would be an ordinary
  // file and prove nothing.
  ASSERT_EQ(std::hash<std::string>{}(colliding.front()), std::hash<std::string>{}(colliding.back()));
  const std::string same = reg_key(u + "Same", ea);
  // The position of the bracket serves as the length: in "[ab] 1" it is 3, and three characters
  // from index 1 are "ab]". With the "[" put back, this is the section's header alone, without
  // number or values.
  const std::string bare_same = "[" + same.substr(1, same.find(']'));
  // Wraps each shape in a function, so that its 64 MiB text is built when it is called for and not
  // all of them are held at once. `filled` is taken by reference and must outlive the list.
  auto shape = [&](std::function<std::string(std::size_t)> unit) { return [&filled, unit] { return filled(unit); }; };
  const std::vector<WorstFile> shapes = {
      {"empty sections", shape([](std::size_t) { return std::string("[]\n"); })},
      {"uninstall keys whose names share a hash",
       shape([&](std::size_t i) { return i < colliding.size() ? reg_key(u + colliding[i], ea) : std::string(kCap, ' '); })},
      {"one key written again and again", shape([&](std::size_t i) { return i == 0 ? same : bare_same + "\n"; })},
      {"one key with every value",
       shape([&](std::size_t i) { return i == 0 ? same : "\"v" + std::to_string(i) + "\"=\"x\"\n"; })},
      {"the most GOG games", shape([](std::size_t i) {
         return reg_key("Software\\GOG.com\\Games\\" + std::to_string(i), {{"gameName", "g"}, {"path", "C:\\g"}});
       })},
  };
  FixtureHome home;
  const auto prefix = home / ".wine";
  auto source = [&] {
    return installed::registry_games(installed::registry::Registry::of_prefix(prefix), prefix, home / ".config");
  };
  home.write(".wine/system.reg", filled([&](std::size_t i) { return reg_key(u + "EA" + std::to_string(i), ea); }));
  // Guards the baseline: if the ordinary file were refused or hardly read, its time would be
  // meaningless as a measure for the others.
  ASSERT_GT(source().size(), 100'000u) << "the ordinary file's games";
  expect_worst_files_cost_little(home, ".wine/system.reg", source, ovist_runtime::testing::cost_of(source, 2).seconds,
                                 shapes);
}

// A registry file past its cap is refused with a line that names it, and the games of the other
// file are listed all the same.
TEST(RegistrySource, AFilePastItsCapLosesOnlyItself) {
  FixtureHome home;
  ovist_runtime::testing::CapturedLog log;
  const std::string u = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
  std::string system = "WINE REGISTRY Version 2\n" + reg_key(u + "EA1", {{"DisplayName", "Machine Game"}, {"Publisher", "Electronic Arts"},
                                                                    {"InstallLocation", "C:\\M"}});
  // Pads to exactly one byte past the cap. Blank lines change nothing in what the file says, so
  // its size is the only reason to refuse it.
  system += std::string((std::size_t{64} << 20) + 1 - system.size(), '\n');
  home.write(".wine/system.reg", system);
  home.write(".wine/user.reg", "WINE REGISTRY Version 2\n" + reg_key(u + "EA2", {{"DisplayName", "User Game"}, {"Publisher", "Electronic Arts"},
                                                                            {"InstallLocation", "C:\\U"}}));
  const auto prefix = home / ".wine";
  auto got = installed::registry_games(installed::registry::Registry::of_prefix(prefix), prefix, home / ".config");
  EXPECT_EQ(keys(got), std::vector<std::string>{"EA2"});
  EXPECT_EQ(log.matching({"WARN", "ovist_recorder::installed::registry", "unreadable registry file", "system.reg",
                          "larger than 67108864 bytes"}).size(), 1u)
      << ::testing::PrintToString(log.lines());
  EXPECT_EQ(log.with("user.reg").size(), 0u);

  // One byte less is 67108864 bytes, the cap itself. The machine's game is now listed, ahead of
  // the user's.
  home.write(".wine/system.reg", system.substr(0, system.size() - 1));
  got = installed::registry_games(installed::registry::Registry::of_prefix(prefix), prefix, home / ".config");
  EXPECT_EQ(keys(got), (std::vector<std::string>{"EA1", "EA2"})) << "at its cap, the file is read";
}

TEST(RegistrySource, DisplayIconExecutables) {
  // An icon index is cut off only when a number follows the last comma. So "x.exe," keeps its
  // comma, no longer ends in .exe and names no program, just as an .ico file or a blank text names
  // none.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"\"C:\\Games\\Bf\\bf.exe\",0", "C:\\Games\\Bf\\bf.exe"},
      {"C:\\Games\\Bf\\bf.exe,-101", "C:\\Games\\Bf\\bf.exe"},
      {"C:\\Games\\Bf\\bf.ico", std::nullopt},
      {"C:\\Games\\Bf\\BF.EXE", "C:\\Games\\Bf\\BF.EXE"},
      {"C:\\a,b\\x.exe", "C:\\a,b\\x.exe"},
      {"  ", std::nullopt},
      {"x.exe,", std::nullopt},
  };
  for (const auto& [icon, want] : cases) EXPECT_EQ(installed::display_icon_exe(icon), want) << icon;
}

}  // namespace
}  // namespace ovist_recorder::testing
