// The Steam source on fixture trees in a temporary HOME.
#include "recorder/installed/sources/steam.h"

#include <gtest/gtest.h>

#include <functional>


#include "installed_support.h"
#include "recorder/installed/sources/read_text.h"
#include "support/captured_log.h"

namespace ovist_recorder::testing {
namespace {

namespace fs = std::filesystem;
namespace steam = installed::steam;

// Writes the four fields the manifest parser looks at, with tabs and line breaks between them. The
// values go in unescaped, so a quote in one would end its text early. The default flags "4" make
// the app count as installed.
std::string steam_manifest(const std::string& appid, const std::string& name, const std::string& dir,
                     const std::string& flags = "4") {
  return "\"AppState\"\n{\n\t\"appid\"\t\t\"" + appid + "\"\n\t\"name\"\t\t\"" + name + "\"\n\t\"StateFlags\"\t\t\"" +
         flags + "\"\n\t\"installdir\"\t\t\"" + dir + "\"\n}\n";
}

// Keeps the order of the scan, so a comparison with the result checks the order of the entries as
// well as which ones are there.
std::vector<std::string> steam_keys(const std::vector<installed::LauncherEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.key);
  return out;
}

TEST(SteamSource, FindsTheFirstSteamFolderWithSteamapps) {
  FixtureHome home;
  EXPECT_EQ(steam::find_steam(), std::nullopt);
  // The candidates are created from the lowest rank to the highest, so each new folder has to win
  // over the ones already there. Created the other way round, the first would win throughout and
  // the later checks would show nothing.
  home.mkdir(".var/app/com.valvesoftware.Steam/.local/share/Steam/steamapps");
  EXPECT_EQ(steam::find_steam(), home / ".var/app/com.valvesoftware.Steam/.local/share/Steam");
  home.mkdir(".local/share/Steam/steamapps");
  EXPECT_EQ(steam::find_steam(), home / ".local/share/Steam");
  home.mkdir(".steam/steam");
  EXPECT_EQ(steam::find_steam(), home / ".local/share/Steam") << "no steamapps: the next candidate";
  home.mkdir(".steam/steam/steamapps");
  EXPECT_EQ(steam::find_steam(), home / ".steam/steam");
}

TEST(SteamSource, ReadsManifestsOfEveryLibraryOnce) {
  FixtureHome home;
  ovist_runtime::testing::CapturedLog log;
  const std::string root = (home / ".steam/steam").string();
  const std::string lib = (home / "g/lib").string();
  // An app counts as installed when the bit of value 4 is set in its flags: 4 has it, 6 is 4 + 2
  // and has it, but 1026 is 1024 + 2 and does not, so "Updating" is left out.
  home.write(".steam/steam/steamapps/appmanifest_4.acf", steam_manifest("4", "Flag Four", "Four", "4"));
  home.write(".steam/steam/steamapps/appmanifest_6.acf", steam_manifest("6", " Flag Six ", " Six", "6"));
  home.write(".steam/steam/steamapps/appmanifest_1026.acf", steam_manifest("1026", "Updating", "U", "1026"));
  // The id comes from the text and not from the file name: this file ends in 7 but yields 730, as
  // a leading plus sign is accepted. The minus sign in the next file is an error.
  home.write(".steam/steam/steamapps/appmanifest_7.acf", steam_manifest("+730", "Plus", "P"));
  home.write(".steam/steam/steamapps/appmanifest_8.acf", steam_manifest("-730", "Minus", "M"));
  // The extension is matched with its case, so app 9 never shows up in the result.
  home.write(".steam/steam/steamapps/appmanifest_9.ACF", steam_manifest("9", "Upper", "U"));
  home.write(".steam/steam/steamapps/appmanifest_bad.acf", "\"AppState\" { \"appid\" ");
  // Reading stops at the zero byte. The stray closing braces after it do no harm and app 77 is
  // still listed.
  home.write(".steam/steam/steamapps/appmanifest_nul.acf", steam_manifest("77", "Nul", "N") + std::string(1, '\0') + "}}}");
  home.write(".steam/steam/steamapps/appmanifest_latin.acf", "\"AppState\" { \"name\" \"\xff\" }");
  // The second library repeats 730 (the Steam folder's wins) and adds 500.
  home.write("g/lib/steamapps/appmanifest_730.acf", steam_manifest("0730", "Second", "S"));
  // Found only in the second library, so this app shows that the library was read at all.
  home.write("g/lib/steamapps/appmanifest_500.acf", steam_manifest("500", "Five Hundred", "FH"));
  // The same library appears in both forms an entry can take, a block with a path and a plain
  // text, once with a slash at the end and once without. The entry without a path must not spoil
  // the rest of the list.
  const std::string list = "\"libraryfolders\" { \"0\" { \"path\" \"" + lib + "/\" } \"1\" \"" + lib +
                           "\" \"x\" \"/nowhere\" \"2\" { \"label\" \"no path\" } }";
  home.write(".steam/steam/steamapps/libraryfolders.vdf", list);
  // The second list names that library a third time, with other letter case in its head and a plus
  // sign in its key. App 500 must still come out once.
  home.write(".steam/steam/config/libraryfolders.vdf", "\"LibraryFolders\" { \"+1\" \"" + lib + "\" }");
  auto entries = steam::scan(root);
  // The Steam folder's apps come first, in an order that matches their file names (_4, _6, _7,
  // _nul), then those of the listed library. Its "0730" is the number 730 again, so it is dropped.
  EXPECT_EQ(steam_keys(entries), (std::vector<std::string>{"4", "6", "730", "77", "500"}));
  ASSERT_EQ(entries.size(), 5u);
  // Spaces around a name are trimmed, but the install folder keeps its leading space, since it has
  // to match a folder on disk.
  EXPECT_EQ(entries[1].name, "Flag Six");
  EXPECT_EQ(entries[1].install_dir, fs::path(root) / "steamapps/common/ Six") << "installdir as written";
  EXPECT_EQ(entries[2].name, "Plus");
  EXPECT_EQ(entries[2].steam_app, 730u);
  EXPECT_EQ(entries[4].install_dir, fs::path(lib + "/") / "steamapps/common/FH") << "the library as listed";
  EXPECT_EQ(entries[0].launcher, ovist_protocol::games::Launcher::steam);

  // This manifest parses well and fails only on a field, so there is no byte position to quote and
  // the part around the error is empty.
  const auto minus = log.matching({"INFO", "ovist_recorder::installed::steam", "unreadable Steam app manifest",
                                   "appmanifest_8.acf", "no appid in the manifest"});
  ASSERT_EQ(minus.size(), 1u) << ::testing::PrintToString(log.lines());
  EXPECT_NE(minus[0].find("around=\"\""), std::string::npos) << minus[0];
  // The text is 21 bytes long: 10 for the quoted AppState, 3 for the brace with its spaces, 7 for
  // the quoted appid and a last space. Byte 21 is therefore the end of the text, where a value was
  // due.
  const auto bad = log.matching({"unreadable Steam app manifest", "appmanifest_bad.acf", "a key needs a value at byte 21"});
  ASSERT_EQ(bad.size(), 1u) << ::testing::PrintToString(log.lines());
  EXPECT_NE(bad[0].find("64 22 20"), std::string::npos) << "the bytes around the error: " << bad[0];
  EXPECT_EQ(log.with("appmanifest_latin").size(), 0u) << "not UTF-8: skipped in silence";
}

TEST(SteamSource, AnUnreadableListIsLoggedAndSkipped) {
  FixtureHome home;
  ovist_runtime::testing::CapturedLog log;
  home.write(".steam/steam/steamapps/libraryfolders.vdf", "\"libraryfolders\" {");
  home.write(".steam/steam/steamapps/appmanifest_1.acf", steam_manifest("1", "One", "One"));
  // The Steam folder's own apps do not depend on the list, so app 1 is found although no library
  // could be read from it.
  EXPECT_EQ(steam_keys(steam::scan(home / ".steam/steam")), std::vector<std::string>{"1"});
  // The quoted head takes 16 bytes, the space and the brace two more, so byte 18 is the end of the
  // text.
  EXPECT_EQ(log.matching({"unreadable Steam library list", "libraryfolders.vdf", "unclosed block at byte 18"}).size(), 1u)
      << ::testing::PrintToString(log.lines());
}

// A library list at the launcher files' cap in its worst shapes costs the Steam source at most 16
// times the time of an ordinary list of the same size (one library with its apps), and
// adds at most 32 times its size plus 64 MiB at its peak; the Steam folder's own games are listed
// all the same. Empty blocks took 36 times their text, and the source failed.
TEST(SteamSource, WorstLibraryListsAtTheCapCostWhatOrdinaryOnesCost) {
#if defined(__SANITIZE_ADDRESS__)
  // Cost is measured in the optimized tree; here files at the 64 MiB cap take minutes each.
  GTEST_SKIP() << "measured in the optimized build";
#endif
  const std::size_t cap = installed::sources::kMaxLauncherFile;
  const std::string list = "\"libraryfolders\" {\n";
  // Opens as many blocks as the parser allows, then closes them all. With a depth of 3 it would be
  // a{a{a{}}}.
  const std::string deepest = [] {
    std::string t;
    for (std::size_t i = 0; i < installed::vdf::kMaxDepth; ++i) t += "a{";
    return t + std::string(installed::vdf::kMaxDepth, '}');
  }();
  // The returned function outlives this call, so it holds its own copies of the cap and the unit.
  // The inner one may refer to them, as it is used only while the outer one runs.
  auto repeated = [cap](std::string unit) {
    return [cap, unit] { return filled_to(cap, "", [&](std::size_t) { return unit; }); };
  };
  // Each shape holds a function instead of a text, so a text near the cap is built only when its
  // function is called.
  const std::vector<WorstFile> shapes = {
      {"empty blocks", repeated("a{}")},
      {"the shortest pairs", repeated("a\"\"")},
      {"one library listed again and again",
       [&] { return filled_to(cap, list, [](std::size_t) { return std::string("0\"/l\""); }, "}"); }},
      {"the most libraries",
       [&] { return filled_to(cap, list, [](std::size_t i) { return "0\"/" + std::to_string(i) + "\""; }, "}"); }},
      {"the deepest blocks, again and again", repeated(deepest)},
      {"one long text", [&] { return "\"libraryfolders\" \"" + std::string(cap - 32, 'x') + "\""; }},
  };
  FixtureHome home;
  const auto root = home / ".steam/steam";
  // The one real game. Every shape below must leave it in the result, which shows that the scan
  // finished and did not give up on the list.
  home.write(".steam/steam/steamapps/appmanifest_4.acf", steam_manifest("4", "Flag Four", "Four"));
  auto source = [&] { return steam::scan(root); };
  // The ordinary list to measure against. Its only library is the Steam folder itself, so it adds
  // no second copy of app 4, and the app lines fill it up to the cap.
  home.write(".steam/steam/steamapps/libraryfolders.vdf",
             filled_to(cap, list + "\"0\" { \"path\" \"" + root.string() + "\" \"apps\" {\n",
                       [](std::size_t i) { return "\"" + std::to_string(i) + "\" \"123456789\"\n"; }, "} } }"));
  ASSERT_EQ(steam_keys(source()), std::vector<std::string>{"4"});
  // The ordinary cost is measured while the ordinary list is still on disk: arguments are
  // evaluated before the call, and the shapes go to the same path.
  expect_worst_files_cost_little(home, ".steam/steam/steamapps/libraryfolders.vdf", source,
                                 ovist_runtime::testing::cost_of(source, 2).seconds, shapes, [&](const char* name) {
                                   EXPECT_EQ(steam_keys(source()), std::vector<std::string>{"4"}) << name;
                                 });
}

// A library list past its cap is refused with a line that names it; the other list and the
// Steam folder's own games are read all the same.
TEST(SteamSource, AListPastItsCapLosesOnlyItself) {
  FixtureHome home;
  ovist_runtime::testing::CapturedLog log;
  const std::string lib = (home / "g/lib").string();
  home.write(".steam/steam/steamapps/appmanifest_4.acf", steam_manifest("4", "Flag Four", "Four"));
  home.write("g/lib/steamapps/appmanifest_500.acf", steam_manifest("500", "Five Hundred", "FH"));
  // A valid, empty list padded with spaces to one byte past the cap, so its size is the only
  // ground for refusing it.
  std::string big = "\"libraryfolders\" { }";
  big += std::string(installed::sources::kMaxLauncherFile + 1 - big.size(), ' ');
  home.write(".steam/steam/steamapps/libraryfolders.vdf", big);
  // The other list stays small and is the only way to reach app 500, so finding 500 shows that it
  // was still read.
  home.write(".steam/steam/config/libraryfolders.vdf", "\"libraryfolders\" { \"1\" \"" + lib + "\" }");
  EXPECT_EQ(steam_keys(steam::scan(home / ".steam/steam")), (std::vector<std::string>{"4", "500"}));
  // 67108864 is 64 * 1024 * 1024, the cap in bytes.
  EXPECT_EQ(log.matching({"INFO", "ovist_recorder::installed::steam", "unreadable Steam library list",
                          "steamapps/libraryfolders.vdf", "larger than 67108864 bytes"}).size(), 1u)
      << ::testing::PrintToString(log.lines());

  // A list that names more folders than Steam lets one have is refused too.
  auto naming = [](std::size_t folders) {
    std::string t = "\"libraryfolders\" {";
    // With two folders this gives the entries "0" "/l0" and "1" "/l1". The paths all differ, so no
    // two of them count as one library.
    for (std::size_t i = 0; i < folders; ++i) t += " \"" + std::to_string(i) + "\" \"/l" + std::to_string(i) + "\"";
    return t + " }";
  };
  home.write(".steam/steam/steamapps/libraryfolders.vdf", naming(steam::kMaxLibraries + 1));
  EXPECT_EQ(steam_keys(steam::scan(home / ".steam/steam")), (std::vector<std::string>{"4", "500"}));
  EXPECT_EQ(log.matching({"unreadable Steam library list", "more than 1024 library folders"}).size(), 1u);
  // The limit itself is allowed: 1024 folders parse and 1025 are refused. Parsing the text
  // directly keeps the disk out of this check.
  EXPECT_TRUE(steam::parse_library_list(naming(steam::kMaxLibraries))) << "1024 folders";
}

TEST(SteamSource, ManifestFieldsAndTheirErrors) {
  // Fields are checked in the order appid, name, installdir, and the first failure is reported:
  // the third text lacks a name too, yet only appid is named. The id must be a whole number that
  // fits 32 bits; 4294967296 is one too many. " 730 " passes with its spaces, so that text fails
  // on its name, which is empty once trimmed. A block where a text is due counts as a missing
  // field.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"\"Other\" {}", "no AppState in the manifest"},
      {"\"AppState\" \"text\"", "no appid in the manifest"},
      {"\"AppState\" { \"appid\" \"730a\" }", "no appid in the manifest"},
      {"\"AppState\" { \"appid\" \"4294967296\" }", "no appid in the manifest"},
      {"\"AppState\" { \"appid\" \" 730 \" \"name\" \" \" }", "no name in the manifest"},
      {"\"AppState\" { \"appid\" \"1\" \"name\" \"n\" \"installdir\" {} }", "no installdir in the manifest"},
  };
  for (const auto& [t, want] : bad) EXPECT_EQ(steam::parse_manifest(t).error().display(), want) << t;
  // The keys are in other letter case than in a usual manifest, so these checks also rely on keys
  // being matched without regard to case.
  auto flags = [](const std::string& f) {
    return steam::parse_manifest("\"appstate\" { \"APPID\" \"1\" \"name\" \"n\" \"installdir\" \"d\" " + f + " }")->installed;
  };
  // Flags that are missing, a block or not a number leave the app installed. Only a readable
  // number without the bit of value 4 rules it out.
  EXPECT_TRUE(flags(""));
  EXPECT_TRUE(flags("\"StateFlags\" {}"));
  EXPECT_TRUE(flags("\"StateFlags\" \"abc\""));
  EXPECT_TRUE(flags("\"StateFlags\" \"+6\""));
  EXPECT_FALSE(flags("\"StateFlags\" \"1026\""));
  EXPECT_FALSE(flags("\"StateFlags\" \"2\" \"StateFlags\" \"4\"")) << "the first entry decides";
}

TEST(SteamSource, IconFileWinsOverTheCacheFolder) {
  FixtureHome home;
  const fs::path root = home / "Steam";
  // 40 hex digits, the form of name the search accepts in an app's cache folder; logo.jpg next to
  // it does not fit and is passed over.
  const std::string hex = "0123456789abcdef0123456789abcdef01234567";
  home.write("Steam/appcache/librarycache/730/logo.jpg", "x");
  home.write("Steam/appcache/librarycache/730/" + hex + ".JPG", "x");
  // This name fits as well. The other one is expected, which comes first in name order, so the
  // result must not hang on the order in which the folder is read.
  home.write("Steam/appcache/librarycache/730/ffffffffffffffffffffffffffffffffffffffff.jpg", "x");
  EXPECT_EQ(steam::find_icon(root, 730), root / "appcache/librarycache/730" / (hex + ".JPG"));
  // Written only now, after the folder's icon has been found, to show that this file takes
  // precedence while the folder's icons are still there.
  home.write("Steam/appcache/librarycache/730_icon.jpg", "x");
  EXPECT_EQ(steam::find_icon(root, 730), root / "appcache/librarycache/730_icon.jpg");
  EXPECT_EQ(steam::find_icon(root, 731), std::nullopt);
}

}  // namespace
}  // namespace ovist_recorder::testing
