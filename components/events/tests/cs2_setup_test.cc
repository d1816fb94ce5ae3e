// Finding CS2's cfg folder through a Steam tree in a temporary HOME, and keeping the game-state
// integration file there: created once, left alone while right, rewritten with its token.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "events/sources/cs2/steam.h"
#include "support/growth.h"
#include "support/heap_peak.h"

namespace ovist_events::sources::cs2 {
namespace {

namespace fs = std::filesystem;

struct TempHome {
  fs::path path;
  std::optional<std::string> old_home;
  TempHome() {
    std::string tmpl = (fs::temp_directory_path() / "halvane-cs2-XXXXXX").string();
    path = mkdtemp(tmpl.data());
    if (const char* h = std::getenv("HOME")) old_home = h;
    setenv("HOME", path.c_str(), 1);
  }
  ~TempHome() {
    if (old_home) setenv("HOME", old_home->c_str(), 1);
    else unsetenv("HOME");
    fs::remove_all(path);
  }
  void write(const fs::path& rel, std::string_view text) const {
    fs::create_directories((path / rel).parent_path());
    std::ofstream(path / rel, std::ios::binary) << text;
  }
};

std::string read(const fs::path& p) {
  std::stringstream s;
  s << std::ifstream(p, std::ios::binary).rdbuf();
  return s.str();
}

const std::string kExpected =
    "\"Halvane game events\"\n"
    "{\n"
    "    \"uri\"       \"http://127.0.0.1:47101/\"\n"
    "    \"timeout\"   \"1.0\"\n"
    "    \"buffer\"    \"0.0\"\n"
    "    \"throttle\"  \"0.1\"\n"
    "    \"heartbeat\" \"10.0\"\n"
    "    \"auth\"\n"
    "    {\n"
    "        \"token\" \"TOKEN\"\n"
    "    }\n"
    "    \"data\"\n"
    "    {\n"
    "        \"provider\"           \"1\"\n"
    "        \"map\"                \"1\"\n"
    "        \"round\"              \"1\"\n"
    "        \"player_id\"          \"1\"\n"
    "        \"player_state\"       \"1\"\n"
    "        \"player_weapons\"     \"1\"\n"
    "        \"player_match_stats\" \"1\"\n"
    "    }\n"
    "}\n";

std::string expected_for(const std::string& token) {
  std::string text = kExpected;
  text.replace(text.find("TOKEN"), 5, token);
  return text;
}

TEST(Cs2Setup, TheFileIsWrittenOnceThenKeptThenRewrittenForAnotherPort) {
  TempHome home;
  const fs::path cfg = home.path / "cfg";
  fs::create_directories(cfg);

  const auto first = install_gsi_config(cfg, 47101);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_TRUE(first->changed);
  EXPECT_EQ(first->path, cfg / "gamestate_integration_ovist.cfg");
  EXPECT_TRUE(std::regex_match(first->token, std::regex("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}"))) << first->token;
  EXPECT_EQ(read(first->path), expected_for(first->token));

  struct stat before {};
  ASSERT_EQ(::stat(first->path.c_str(), &before), 0);
  const auto second = install_gsi_config(cfg, 47101);
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->changed);
  EXPECT_EQ(second->token, first->token);
  struct stat after {};
  ASSERT_EQ(::stat(first->path.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "an up-to-date file is not written";

  const auto moved = install_gsi_config(cfg, 3000);
  ASSERT_TRUE(moved);
  EXPECT_TRUE(moved->changed);
  EXPECT_EQ(moved->token, first->token);
  EXPECT_NE(read(moved->path).find("\"http://127.0.0.1:3000/\""), std::string::npos);

  EXPECT_NE(install_gsi_config(fs::path(home.path / "elsewhere"), 1)->token, first->token) << "tokens are random";
}

TEST(Cs2Setup, AnExistingFileGivesItsTokenOnlyWhereTheGameKeepsIt) {
  const std::string t = "0123456789abcdef0123456789abcdef";
  std::string crlf;
  for (char c : expected_for(t)) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  struct Case {
    const char* name;
    std::string text;
    bool keeps_token;
  };
  const Case cases[] = {
      {"line ends turned into CRLF", crlf, true},
      {"keys in other letter case", "\"x\" { \"uri\" \"http://127.0.0.1:47101/\" \"Auth\" { \"TOKEN\" \"" + t + "\" } }", true},
      {"an empty token", "\"x\" { \"auth\" { \"token\" \"\" } }", false},
      {"auth as text", "\"x\" { \"auth\" \"" + t + "\" }", false},
      {"no auth", "\"x\" { \"uri\" \"http://127.0.0.1:47101/\" }", false},
      {"the token in the second entry", "\"x\" { } \"y\" { \"auth\" { \"token\" \"" + t + "\" } }", false},
      {"an unclosed quote", "\"x\" { \"auth\" { \"token\" \"" + t + " } }", false},
      {"not UTF-8", "\"x\" { \"auth\" { \"token\" \"" + t + "\" } \"n\" \"\xff\" }", false},
      {"a token with a quote in it", "\"x\" { \"auth\" { \"token\" \"a\\\"b\" } }", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    home.write("cfg/gamestate_integration_ovist.cfg", c.text);
    const auto r = install_gsi_config(home.path / "cfg", 47101);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_TRUE(r->changed);
    EXPECT_EQ(r->token == t, c.keeps_token) << r->token;
    EXPECT_EQ(r->token.size(), 32u);
    EXPECT_EQ(read(r->path), expected_for(r->token));
  }
}

TEST(Cs2Setup, AFileThatCannotBeWrittenNamesItsPath) {
  TempHome home;
  home.write("cfg", "a file where the folder should be");
  const auto r = install_gsi_config(home.path / "cfg", 47101);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "writing " + (home.path / "cfg" / "gamestate_integration_ovist.cfg").string() +
                                     ": Not a directory");
}

TEST(Cs2Setup, PlantedLinksAreNeverFollowed) {
  // Links another program may plant in the folder: at the file's own name, pointing at a file
  // outside that holds a valid integration file of its own, and at the fixed temporary name
  // older versions used, pointing at a file that must keep its bytes.
  const std::string t = "0123456789abcdef0123456789abcdef";
  std::string outside_cfg = expected_for(t);
  outside_cfg.replace(outside_cfg.find("47101"), 5, "03000");
  TempHome home;
  const fs::path cfg = home.path / "cfg";
  fs::create_directories(cfg);
  home.write("outside/game.cfg", outside_cfg);
  home.write("outside/precious", "precious\n");
  const fs::path target = cfg / "gamestate_integration_ovist.cfg";
  fs::create_symlink(home.path / "outside" / "game.cfg", target);
  fs::create_symlink(home.path / "outside" / "precious", cfg / "gamestate_integration_ovist.cfg.tmp");

  const auto r = install_gsi_config(cfg, 47101);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->changed);
  EXPECT_NE(r->token, t) << "the token is not read through the link";
  EXPECT_EQ(read(home.path / "outside" / "game.cfg"), outside_cfg);
  EXPECT_EQ(read(home.path / "outside" / "precious"), "precious\n");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target))) << "the link itself is replaced";
  EXPECT_EQ(read(target), expected_for(r->token));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(cfg)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"gamestate_integration_ovist.cfg", "gamestate_integration_ovist.cfg.tmp"}))
      << "no temporary file is left";

  // A link to a name that does not exist yet creates nothing there.
  fs::remove(target);
  fs::create_symlink(home.path / "outside" / "made", target);
  ASSERT_TRUE(install_gsi_config(cfg, 47101));
  EXPECT_FALSE(fs::exists(fs::symlink_status(home.path / "outside" / "made")));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
}

// A Steam root at ~/.local/share/Steam with the libraries given as (key, path, apps).
struct SteamTree {
  const TempHome& home;
  fs::path root;
  explicit SteamTree(const TempHome& h, fs::path r = ".local/share/Steam") : home(h), root(h.path / r) {
    fs::create_directories(root / "steamapps");
  }
  void libraries(const std::vector<std::pair<fs::path, std::vector<std::string>>>& libs) const {
    std::string text = "\"libraryfolders\"\n{\n";
    int i = 0;
    for (const auto& [path, apps] : libs) {
      text += "\t\"" + std::to_string(i++) + "\"\n\t{\n\t\t\"path\"\t\t\"" + path.string() + "\"\n\t\t\"apps\"\n\t\t{\n";
      for (const auto& a : apps) text += "\t\t\t\"" + a + "\"\t\t\"123\"\n";
      text += "\t\t}\n\t}\n";
    }
    std::ofstream(root / "steamapps" / "libraryfolders.vdf") << text + "}\n";
  }
  // A library with CS2's manifest; the game folder gets its cfg folder when `cfg`.
  static fs::path game(const fs::path& library, bool cfg = true, const std::string& installdir = "Counter-Strike Global Offensive") {
    fs::create_directories(library / "steamapps" / "common" / installdir);
    if (cfg) fs::create_directories(library / "steamapps" / "common" / installdir / "game" / "csgo" / "cfg");
    std::ofstream(library / "steamapps" / "appmanifest_730.acf")
        << "\"appstate\"\n{\n\t\"appid\"\t\t\"730\"\n\t\"installdir\"\t\t\"" << installdir << "\"\n}\n";
    return library / "steamapps" / "common" / installdir / "game" / "csgo" / "cfg";
  }
};

TEST(Cs2Setup, TheCfgFolderIsFoundThroughTheLibraryList) {
  TempHome home;
  // ~/.steam/steam exists but has no steamapps: the next root is used.
  fs::create_directories(home.path / ".steam" / "steam");
  SteamTree steam(home);
  const fs::path lib1 = home.path / "lib1", lib2 = home.path / "lib2";
  SteamTree::game(lib1);
  fs::remove_all(lib1 / "steamapps" / "common");  // listed, manifest there, folder gone
  const fs::path cfg = SteamTree::game(lib2);
  steam.libraries({{steam.root, {"440"}}, {lib1, {"730"}}, {lib2, {"10", "730"}}});
  const auto found = find_cfg_dir();
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(*found, cfg);

  // A manifest whose installdir leaves steamapps/common is passed over.
  const fs::path lib3 = home.path / "lib3";
  SteamTree::game(lib3, true, "../../../lib2/steamapps/common/Counter-Strike Global Offensive");
  steam.libraries({{lib3, {"730"}}});
  const auto escaped = find_cfg_dir();
  ASSERT_FALSE(escaped);
  EXPECT_EQ(escaped.error().message(), "CS2 (app 730) is not installed in any Steam library");
}

TEST(Cs2Setup, LookupFailuresAndTheirTexts) {
  {
    TempHome home;
    const auto r = find_cfg_dir();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Steam installation not found");
  }
  {
    TempHome home;
    SteamTree steam(home);
    const fs::path lib = home.path / "lib";
    SteamTree::game(lib);
    steam.libraries({{lib, {"440"}}});
    EXPECT_EQ(find_cfg_dir().error().message(), "CS2 (app 730) is not installed in any Steam library");

    steam.libraries({{lib, {"730"}}});
    fs::remove_all(lib / "steamapps" / "common" / "Counter-Strike Global Offensive" / "game");
    EXPECT_EQ(find_cfg_dir().error().message(), "CS2 (app 730) is not installed in any Steam library")
        << "a game folder without game/csgo/cfg";

    // The first library listing the game has no manifest: the search ends there.
    const fs::path lib2 = home.path / "lib2";
    SteamTree::game(lib2);
    fs::remove(lib / "steamapps" / "appmanifest_730.acf");
    steam.libraries({{lib, {"730"}}, {lib2, {"730"}}});
    const fs::path manifest = lib / "steamapps" / "appmanifest_730.acf";
    EXPECT_EQ(find_cfg_dir().error().message(), "reading " + manifest.string() + ": No such file or directory");

    std::ofstream(lib / "steamapps" / "appmanifest_730.acf") << "\"AppState\" { \"installdir\" ";
    EXPECT_EQ(find_cfg_dir().error().message(),
              manifest.string() + ": key \"installdir\" on line 1 has no value");
  }
  {
    // Only the first root with a steamapps folder is searched, even when a later one has the game.
    TempHome home;
    SteamTree first(home, ".steam/steam");
    first.libraries({{first.root, {"440"}}});
    SteamTree later(home);
    SteamTree::game(later.root);
    later.libraries({{later.root, {"730"}}});
    EXPECT_EQ(find_cfg_dir().error().message(), "CS2 (app 730) is not installed in any Steam library");
  }
  {
    TempHome home;
    SteamTree steam(home, ".steam/root");
    const fs::path list = steam.root / "steamapps" / "libraryfolders.vdf";
    EXPECT_EQ(find_cfg_dir().error().message(), "reading " + list.string() + ": No such file or directory");
  }
}

// Library lists and manifests in the shapes that cost most under the caps: one library under
// many spellings (each a path to the same folder), the list at its 4 MiB cap, and a thousand
// libraries whose manifests are all as large as a Steam file may be. Each search is timed against
// an ordinary one (one library and its manifest of the same size, in the same run) and its peak
// memory held to 32 times the bytes on disk + 64 MiB. Before, each spelling read the manifest
// again: the capture's start waited 48 s for 100 of them.
TEST(Cs2Setup, WorstLibraryListsCostAboutOneManifest) {
  // A manifest of CS2 just under the 4 MiB of a Steam file, without an install folder.
  std::string manifest = "\"AppState\"\n{\n\t\"appid\"\t\"730\"\n";
  for (int n = 0; manifest.size() < (4u << 20) - 64; ++n) manifest += "\t\"k" + std::to_string(n) + "\"\t\"v\"\n";
  manifest += "}\n";
  ASSERT_LE(manifest.size(), 4u << 20);
  // The n-th spelling of `folder`: each bit of n adds "/." or "//".
  const auto spelling = [](const fs::path& folder, std::size_t n) {
    std::string out = folder.string();
    for (int bit = 0; bit < 16; ++bit) out += (n >> bit) & 1 ? "/." : "//";
    return out;
  };
  const auto list_of = [](const std::vector<std::string>& paths) {
    std::string text = "\"libraryfolders\"\n{\n";
    for (std::size_t i = 0; i < paths.size(); ++i)
      text += "\t\"" + std::to_string(i) + "\"\n\t{\n\t\t\"path\"\t\t\"" + paths[i] +
              "\"\n\t\t\"apps\"\n\t\t{\n\t\t\t\"730\"\t\t\"1\"\n\t\t}\n\t}\n";
    return text + "}\n";
  };
  struct Case {
    const char* what;
    // Fills the home folder and returns the library paths the list names.
    std::function<std::vector<std::string>(const fs::path& home)> fill;
    std::string error;  // the message's start; "{lib}" is the first library's folder
  };
  const auto one_library = [&](const fs::path& home) {
    const fs::path lib = home / "lib";
    fs::create_directories(lib / "steamapps");
    std::ofstream(lib / "steamapps" / "appmanifest_730.acf", std::ios::binary) << manifest;
    return lib;
  };
  const std::string not_installed = "CS2 (app 730) is not installed in any Steam library";
  const Case cases[] = {
      {"one library under 1,024 spellings",
       [&](const fs::path& home) {
         const auto lib = one_library(home);
         std::vector<std::string> paths;
         for (std::size_t n = 0; n < 1024; ++n) paths.push_back(spelling(lib, n));
         return paths;
       },
       not_installed},
      {"one library under as many spellings as the list's cap holds",
       [&](const fs::path& home) {
         const auto lib = one_library(home);
         std::vector<std::string> paths;
         // An entry's bytes, with room for its key's digits.
         const std::size_t entry = list_of({spelling(lib, 0)}).size() - 16;
         for (std::size_t n = 0; (paths.size() + 1) * entry < (4u << 20) - 64; ++n) paths.push_back(spelling(lib, n));
         return paths;
       },
       not_installed},
      {"1,024 libraries, each with a manifest of 4 MiB",
       [&](const fs::path& home) {
         const auto lib = one_library(home);
         std::vector<std::string> paths{lib.string()};
         for (std::size_t n = 1; n < 1024; ++n) {
           const fs::path other = home / ("lib" + std::to_string(n));
           fs::create_directories(other / "steamapps");
           fs::create_hard_link(lib / "steamapps" / "appmanifest_730.acf", other / "steamapps" / "appmanifest_730.acf");
           paths.push_back(other.string());
         }
         return paths;
       },
       "reading {home}/lib4/steamapps/appmanifest_730.acf: File too large"},
  };
  // One search: its error, its time and its peak of memory.
  struct Searched {
    std::string error;
    double seconds = 0;
    std::size_t peak = 0;
  };
  const auto search = [] {
    Searched out;
    const auto start = std::chrono::steady_clock::now();
    out.peak = ovist_runtime::testing::heap_peak_of([&] {
      auto found = find_cfg_dir();
      out.error = found ? std::string() : found.error().message();
      return found;
    });
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return out;
  };
  double ordinary = 0;
  {
    TempHome home;
    SteamTree steam(home);
    const auto lib = one_library(home.path);
    std::ofstream(steam.root / "steamapps" / "libraryfolders.vdf") << list_of({lib.string()});
    const auto one = search();
    ASSERT_EQ(one.error, not_installed);
    ordinary = one.seconds;
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempHome home;
    SteamTree steam(home);
    const std::string list = list_of(c.fill(home.path));
    ASSERT_LE(list.size(), 4u << 20);
    std::ofstream(steam.root / "steamapps" / "libraryfolders.vdf") << list;
    std::string error = c.error;
    if (const auto at = error.find("{home}"); at != std::string::npos) error.replace(at, 6, home.path.string());
    const auto worst = search();
    EXPECT_EQ(worst.error, error);
    const std::size_t on_disk = list.size() + manifest.size();
    EXPECT_LT(worst.peak, 32 * on_disk + (std::size_t{64} << 20));
    EXPECT_LT(worst.seconds, 16 * ordinary) << ordinary << " s for one library";
  }
}

}  // namespace
}  // namespace ovist_events::sources::cs2
