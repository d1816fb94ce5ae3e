// Loading a packs folder: order, skipped entries, claims between games, errors and lookups.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <optional>
#include <thread>
#include <vector>

#include "events/pack/catalog.h"
#include "pack_dir.h"
#include "support/growth.h"
#include "support/heap_peak.h"

namespace ovist_events::pack {
namespace {

using testing::TempDir;

std::string pack_toml(const std::string& id, const std::string& processes, const std::string& extra = "") {
  return "schema = 1\n[game]\nid = \"" + id + "\"\nname = \"N " + id + "\"\n[detection]\nprocesses = " + processes +
         "\n" + extra + "[sources.cs2_gsi]\nport = 3000\n";
}
const std::string kNoGames = "schema = 1\n";

std::vector<std::string> ids(const LoadReport& report) {
  std::vector<std::string> out;
  for (const auto& g : report.games) out.push_back(g.id);
  return out;
}
std::vector<std::string> failures(const LoadReport& report) {
  std::vector<std::string> out;
  for (const auto& f : report.failures) out.push_back(f.display());
  return out;
}

TEST(Catalog, PacksLoadInByteOrderAndOddEntriesAreSkipped) {
  const TempDir dir;
  const auto& d = dir.path();
  dir.write("games.toml", "schema = 1\n[[game]]\nid = \"listed\"\nname = \"Listed\"\n[game.detection]\nprocesses = [\"l.exe\"]\n");
  dir.write("b/pack.toml", pack_toml("b", "[\"b.exe\"]"));
  dir.write(".hidden/pack.toml", pack_toml(".hidden", "[\"h.exe\"]"));
  dir.write("a-b/pack.toml", pack_toml("a-b", "[\"ab.exe\"]"));
  dir.write("a.c/pack.toml", pack_toml("a.c", "[\"ac.exe\"]"));
  std::filesystem::create_directories(d / "dirpack" / "pack.toml");
  std::filesystem::create_directories(d / "empty");
  dir.write("Upper-Name/pack.toml", pack_toml("upper-name", "[\"u.exe\"]"));
  dir.write("broken/pack.toml", "schema = \n");

  auto report = load::load_game_catalog(d);
  ASSERT_TRUE(report) << report.error().display();
  EXPECT_EQ(ids(*report), (std::vector<std::string>{"a-b", "b", "listed"}));
  const auto f = failures(*report);
  ASSERT_EQ(f.size(), 4u) << ::testing::PrintToString(f);
  // ".hidden" < "Upper-Name" < "a-b" < "a.c" < "b" < "broken"
  EXPECT_TRUE(f[0].starts_with((d / ".hidden/pack.toml").string() + " has 1 problem(s):\n  - game.id: \".hidden\" must be"));
  EXPECT_EQ(f[1], (d / "Upper-Name/pack.toml").string() +
                      " has 1 problem(s):\n  - game.id: upper-name must match the pack directory name Upper-Name");
  EXPECT_TRUE(f[2].starts_with((d / "a.c/pack.toml").string() + " has 1 problem(s):")) << f[2];
  EXPECT_TRUE(f[3].starts_with((d / "broken/pack.toml").string() + ": TOML parse error at line 1")) << f[3];
  EXPECT_TRUE(report->games[0].pack);
  EXPECT_EQ(report->games[0].pack->dir, d / "a-b");
  EXPECT_FALSE(report->games[2].pack);
}

TEST(Catalog, ClaimsKeepTheEarlierGame) {
  const TempDir dir;
  const auto& d = dir.path();
  dir.write("games.toml", "schema = 1\n[[game]]\nid = \"cs2\"\nname = \"Dup\"\n[game.detection]\nprocesses = [\"x.exe\"]\n");
  dir.write("cs2/pack.toml", pack_toml("cs2", "[\"cs2.exe\"]", "steam_app_id = 730\n"));
  dir.write("first/pack.toml", pack_toml("first", "[\"Game.exe\"]"));
  dir.write("second/pack.toml", pack_toml("second", "[\"other.exe\", \"game.EXE\"]"));
  dir.write("third/pack.toml", pack_toml("third", "[\"t.exe\"]", "steam_app_id = 730\n"));
  auto report = load::load_game_catalog(d);
  ASSERT_TRUE(report);
  EXPECT_EQ(ids(*report), (std::vector<std::string>{"cs2", "first"}));
  EXPECT_TRUE(report->games[0].pack);
  EXPECT_EQ(failures(*report), (std::vector<std::string>{d.string() + " has 3 problem(s):\n"
                                                         "  - second: process game.EXE is already claimed by first\n"
                                                         "  - third: Steam app 730 is already claimed by cs2\n"
                                                         "  - cs2: game cs2 is defined more than once"}));
}

TEST(Catalog, WholeLoadFailures) {
  {
    const TempDir dir;
    dir.write("g/pack.toml", pack_toml("g", "[\"g.exe\"]"));
    auto r = load::load_game_catalog(dir.path());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "cannot read " + (dir.path() / "games.toml").string() + ": No such file or directory");
  }
  {
    const TempDir dir;
    dir.write("games.toml", "schema = 2\n[[game]]\nid = \"a\"\nname = \"\"\n[game.detection]\nprocesses = [\"a\"]\n");
    auto r = load::load_game_catalog(dir.path());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), (dir.path() / "games.toml").string() +
                                       " has 2 problem(s):\n  - schema: unsupported schema 2 (this build reads 1)\n"
                                       "  - game[0].name: must not be empty");
  }
  {
    const TempDir dir;
    dir.write("games.toml", "schema = [\n");
    auto r = load::load_game_catalog(dir.path());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().display().starts_with((dir.path() / "games.toml").string() + ": TOML parse error at line 1, column"))
        << r.error().display();
  }
  {
    const TempDir dir;
    dir.write("games.toml", "schema = 1\nname = \"\xff\"\n");
    auto r = load::load_game_catalog(dir.path());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().display().starts_with("cannot read ")) << r.error().display();
  }
  {
    // A named pipe is refused at once instead of waiting for a writer.
    const TempDir dir;
    ASSERT_EQ(::mkfifo((dir.path() / "games.toml").c_str(), 0600), 0);
    auto r = load::load_game_catalog(dir.path());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "cannot read " + (dir.path() / "games.toml").string() + ": not a regular file");
  }
  const TempDir empty;
  empty.write("games.toml", kNoGames);
  auto r = load::load_game_catalog(empty.path());
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->games.empty());
  EXPECT_TRUE(r->failures.empty());
}

TEST(Catalog, Lookups) {
  const TempDir dir;
  dir.write("games.toml",
            "schema = 1\n"
            "[[game]]\nid = \"none\"\nname = \"No processes\"\n[game.detection]\nprocesses = [\"n.exe\"]\n");
  dir.write("cs2/pack.toml", pack_toml("cs2", "[\"cs2.exe\", \"cs2\"]", "steam_app_id = 730\nwindow_classes = [\"SDL_app\"]\n"));
  dir.write("titled/pack.toml", pack_toml("titled", "[\"t.exe\"]", "window_title = \"^Titled\"\n"));
  auto report = load::load_game_catalog(dir.path());
  ASSERT_TRUE(report);
  std::vector<KnownGame> games = report->games;
  games.push_back(KnownGame{"empty", "Empty", Detection{}, nullptr});  // no processes: never found by exe
  const GameCatalog catalog(std::move(games));

  auto exe = [&](ProgramProbe probe) {
    const KnownGame* g = catalog.find_by_exe(probe);
    return g ? g->id : std::string("-");
  };
  EXPECT_EQ(exe({"C:\\Games/CS2.EXE", {}, {}}), "cs2");
  EXPECT_EQ(exe({"cs2.exe", {}, {}}), "cs2");
  EXPECT_EQ(exe({"/opt/cs2/cs2", {}, {}}), "cs2");
  EXPECT_EQ(exe({"cs2.exe", std::string("SDL_app"), {}}), "cs2");
  EXPECT_EQ(exe({"cs2.exe", std::string("sdl_app"), {}}), "-");
  EXPECT_EQ(exe({"", {}, {}}), "-");
  EXPECT_EQ(exe({"t.exe", {}, std::string("Titled - 1")}), "titled");
  EXPECT_EQ(exe({"t.exe", {}, std::string("other")}), "-");
  EXPECT_EQ(exe({"t.exe", {}, {}}), "titled");
  EXPECT_EQ(catalog.find_by_steam_app(730)->id, "cs2");
  EXPECT_EQ(catalog.find_by_steam_app(1), nullptr);
  EXPECT_EQ(catalog.find("cs2")->name, "N cs2");
  EXPECT_EQ(catalog.find("CS2"), nullptr);
  EXPECT_EQ(catalog.find("none")->pack, nullptr);
}


// The claims check looks each claim up: 16 times the games within 64 times the time and 32 times
// the memory (checked against every game accepted before, 32,000 games took a minute), and a
// claim made twice is still caught among them.
TEST(Catalog, ManyGamesLoadInStepWithTheirNumber) {
  const TempDir small, large, twice;
  small.write("games.toml", testing::games_toml(2000));
  large.write("games.toml", testing::games_toml(32000));
  twice.write("games.toml", testing::games_toml(32000) +
                                "[[game]]\nid = \"late\"\nname = \"Late\"\ndetection = { processes = [\"G31999.EXE\"] }\n");
  auto load = [](const TempDir& dir) { return load::load_game_catalog(dir.path()); };
  ASSERT_EQ(load(large)->games.size(), 32000u);
  const auto one = ovist_runtime::testing::cost_of([&] { return load(small); }, 3);
  const auto sixteen = ovist_runtime::testing::cost_of([&] { return load(large); }, 3);
  EXPECT_LT(sixteen.seconds, 64 * one.seconds) << one.seconds << " s, then " << sixteen.seconds;
  EXPECT_LT(sixteen.heap_bytes, 32 * one.heap_bytes);
  auto report = load(twice);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->games.size(), 32000u);
  EXPECT_EQ(failures(*report), (std::vector<std::string>{twice.path().string() +
                                                         " has 1 problem(s):\n  - late: process G31999.EXE is already "
                                                         "claimed by g31999"}));
}

// games.toml and pack.toml are read up to their caps, and refused past them before their text is
// read: the TOML tree of a file costs up to 60 times its text.
TEST(Catalog, FilesPastTheirCapsAreNotRead) {
  const TempDir dir;
  const auto& d = dir.path();
  // A pack of exactly the cap loads; one byte more is refused, and the rest of the folder loads.
  std::string at_cap = pack_toml("at-cap", "[\"a.exe\"]");
  at_cap += "#" + std::string(load::kMaxPackFileBytes - at_cap.size() - 2, 'x') + "\n";
  ASSERT_EQ(at_cap.size(), load::kMaxPackFileBytes);
  dir.write("at-cap/pack.toml", at_cap);
  std::string over = pack_toml("over", "[\"o.exe\"]");
  over += "#" + std::string(load::kMaxPackFileBytes - over.size() - 1, 'x') + "\n";
  dir.write("over/pack.toml", over);
  dir.write("games.toml", kNoGames);
  auto report = load::load_game_catalog(d);
  ASSERT_TRUE(report) << report.error().display();
  EXPECT_EQ(ids(*report), std::vector<std::string>{"at-cap"});
  EXPECT_EQ(failures(*report),
            std::vector<std::string>{"cannot read " + (d / "over/pack.toml").string() + ": larger than 1048576 bytes"});

  std::string games = testing::games_toml(1);
  games += "#" + std::string(load::kMaxGamesFileBytes - games.size() - 1, 'x') + "\n";
  dir.write("games.toml", games);
  auto refused = load::load_game_catalog(d);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "cannot read " + (d / "games.toml").string() + ": larger than 4194304 bytes");
}

// Up to the cap a pack file's cost follows its text, even in the shape whose tree costs the most.
TEST(Catalog, PackFilesCostInStepWithTheirText) {
  auto empty_tables = [](std::size_t bytes) {
    std::string t = "a = [";
    while (t.size() + 7 <= bytes) t += "{},";
    return t + "{}]\n";
  };
  const TempDir small, large;
  small.write("games.toml", kNoGames);
  large.write("games.toml", kNoGames);
  small.write("p/pack.toml", empty_tables(load::kMaxPackFileBytes / 16));
  large.write("p/pack.toml", empty_tables(load::kMaxPackFileBytes));
  auto read = [](const TempDir& dir) { return load::read_pack_toml(dir.path() / "p"); };
  ASSERT_TRUE(read(large).error().display().starts_with((large.path() / "p/pack.toml").string() + ": TOML parse error"))
      << "read, then refused for its unknown key";
  const auto one = ovist_runtime::testing::cost_of([&] { return read(small); }, 3);
  const auto sixteen = ovist_runtime::testing::cost_of([&] { return read(large); }, 3);
  EXPECT_LT(sixteen.seconds, 64 * one.seconds) << one.seconds << " s, then " << sixteen.seconds;
}

// A pending catalog: a read made before its games come waits for them and sees them whole, reads
// after that see the same list, copies share it, and a filler that goes without giving any leaves an
// empty catalog rather than readers waiting for ever.
TEST(Catalog, APendingCatalogsReadsWaitForItsGames) {
  auto [catalog, filler] = GameCatalog::pending();
  const GameCatalog copy = catalog;
  std::atomic<bool> filled = false;
  std::atomic<std::size_t> seen = 0;
  std::thread reader([&, catalog = catalog] {
    const auto* game = catalog.find("b");
    seen = filled ? catalog.games().size() : 99;
    EXPECT_TRUE(game != nullptr && game->name == "B");
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  filled = true;
  filler.fill({KnownGame{"a", "A", {}, nullptr}, KnownGame{"b", "B", {}, nullptr}});
  reader.join();
  EXPECT_EQ(seen, 2u) << "the read waited for the games";
  EXPECT_EQ(copy.games().size(), 2u);
  filler.fill({});
  EXPECT_EQ(catalog.games().size(), 2u) << "a catalog gets its games once";

  std::optional<GameCatalog> orphan;
  {
    auto [waiting, gone] = GameCatalog::pending();
    orphan = waiting;
    auto moved = std::move(gone);
  }
  EXPECT_TRUE(orphan->games().empty());
}

// A pack of `files` templates on a reference of the largest screen, template n naming "tn.png",
// claiming `process`, with one rule on the first template.
std::string screen_pack(const std::string& id, std::size_t files, const std::string& process) {
  std::string out = pack_toml(id, "[\"" + process + "\"]",
                              "[vision]\nreference = { width = 7680, height = 4320 }\n"
                              "[[vision.regions]]\nid = \"all\"\nrect = [0, 0, 1, 1]\n");
  for (std::size_t n = 0; n < files; ++n)
    out += "[[vision.templates]]\nid = \"t" + std::to_string(n) + "\"\nfile = \"t" + std::to_string(n) + ".png\"\n";
  return out + "[[vision.rules]]\nid = \"r\"\nregion = \"all\"\nemit = [{ type = \"kill\" }]\n"
               "detector = { type = \"template\", template = \"t0\" }\n";
}

// Packs folders in the shapes that cost most under the caps: one template of the largest screen,
// the most distinct images of it, headers that claim it with no pixels behind them or with one row
// too few, a reference past it, and packs that together pass the budget of all packs. Each loads
// within a ceiling of time (against the one template, where the shape decodes) and of memory held
// and at its peak, refusing what is past a budget with its fault text while the other packs load. Before the
// budgets, 40 such images ended the recorder with bad_alloc, and 200 empty ones stalled its start
// for 50 s.
TEST(Catalog, WorstPackFoldersLoadWithinTheirBudgets) {
  const TempDir images;
  const auto screen = images.path() / "screen.png";
  testing::write_striped_png(screen, 7680, 4320);
  const auto small = images.path() / "small.png";
  testing::write_striped_png(small, 64, 36);
  const auto copy = [](const std::filesystem::path& from, const std::filesystem::path& to) {
    std::filesystem::create_directories(to.parent_path());
    std::filesystem::copy_file(from, to);
  };
  // A screen's PNG whose pixels end one row short of its header's height: it fails at the end of
  // its decode.
  const auto short_screen = images.path() / "short.png";
  {
    const auto shorter = images.path() / "shorter.png";
    testing::write_striped_png(shorter, 7680, 4319);
    std::ifstream in(shorter, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Its own header chunk (bit depth 8, grey) with the height of the screen, and its checksum.
    std::string chunk = bytes.substr(12, 17);
    chunk[11] = static_cast<char>(4320 & 0xff);
    chunk[10] = static_cast<char>(4320 >> 8);
    const auto crc = static_cast<std::uint32_t>(
        ::crc32(::crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(chunk.data()), static_cast<uInt>(chunk.size())));
    bytes.replace(12, 17, chunk);
    for (int i = 0; i < 4; ++i) bytes[29 + i] = static_cast<char>(crc >> (8 * (3 - i)));
    std::ofstream(short_screen, std::ios::binary) << bytes;
  }
  const std::string pack_past = "would take the pack's templates past 33177600 decoded pixels";
  const std::string all_past = "would take the templates of all packs past 66355200 decoded pixels";
  struct Case {
    const char* what;
    std::function<void(const TempDir&)> fill;
    std::vector<std::string> loaded;
    // Each failure's first line, and a line it holds.
    std::vector<std::pair<std::string, std::string>> failures;
    std::size_t held;  // bytes
    double seconds;
    // When set, the ceilings on the peak of memory, and on time as a multiple of loading a pack
    // of one template of the largest screen.
    std::size_t peak = 0;
    double times_one = 0;
  };
  const std::size_t screen_bytes = 7680 * 4320;
  const std::vector<Case> cases = {
      // Its decoded colour pixels, then its grey levels: about five bytes a pixel. Checking its
      // contrast once took 15 bytes a pixel more.
      // The ordinary load the worst ones are timed against: it comes first.
      {"one template of the largest screen",
       [&](const TempDir& dir) {
         dir.write("a/pack.toml", screen_pack("a", 1, "a.exe"));
         copy(screen, dir.path() / "a" / "t0.png");
       },
       {"a"},
       {},
       screen_bytes + (4 << 20),
       20,
       6 * screen_bytes + (std::size_t{64} << 20)},
      {"40 distinct images of the largest screen",
       [&](const TempDir& dir) {
         dir.write("a/pack.toml", screen_pack("a", 40, "a.exe"));
         for (int n = 0; n < 40; ++n) copy(screen, dir.path() / "a" / ("t" + std::to_string(n) + ".png"));
       },
       {},
       {{"a/pack.toml has 39 problem(s):", "vision.templates[39].file: cannot load {dir}/a/t39.png: image of 7680x4320 "
                                           "pixels " + pack_past}},
       1 << 20,
       20},
      {"200 headers of the largest screen without pixels",
       [&](const TempDir& dir) {
         dir.write("a/pack.toml", screen_pack("a", 200, "a.exe"));
         for (int n = 0; n < 200; ++n) dir.write("a/t" + std::to_string(n) + ".png", testing::png_without_pixels(7680, 4320));
         dir.write("b/pack.toml", screen_pack("b", 1, "b.exe"));
         copy(small, dir.path() / "b" / "t0.png");
       },
       {"b"},
       {{"a/pack.toml has 201 problem(s):", "vision.templates[199].file: cannot load {dir}/a/t199.png: "}},
       1 << 20,
       4},
      {"a reference past the largest screen",
       [&](const TempDir& dir) {
         std::string text = screen_pack("a", 1, "a.exe");
         text.replace(text.find("width = 7680, height = 4320"), 27, "width = 8192, height = 8192");
         dir.write("a/pack.toml", text);
         dir.write("a/t0.png", testing::png_header_only(8192, 8192));
       },
       {},
       {{"a/pack.toml has 3 problem(s):", "vision.reference: 8192x8192 is larger than the largest screen, 7680x4320"},
        },
       1 << 20,
       1},
      {"packs past the budget of all packs",
       [&](const TempDir& dir) {
         // p2 is dropped for its claim, so its image counts for nothing; p4 has no room left.
         for (const auto* id : {"p1", "p2", "p3", "p4"}) {
           dir.write(std::string(id) + "/pack.toml", screen_pack(id, 1, std::string(id == std::string("p2") ? "p1" : id) + ".exe"));
           copy(id == std::string("p1") || id == std::string("p3") ? screen : small, dir.path() / id / "t0.png");
         }
       },
       {"p1", "p3"},
       {{"p4/pack.toml has 2 problem(s):", "vision.templates[0].file: cannot load {dir}/p4/t0.png: image of 64x36 pixels " + all_past},
        {" has 1 problem(s):", "p2: process p1.exe is already claimed by p1"}},
       2 * screen_bytes + (4 << 20),
       20},
      // Each counts its header's pixels before it decodes: the first takes the pack's budget, and
      // the others are refused by their headers alone. Counted only once decoded, each was decoded
      // in turn (100 s for 500).
      {"500 distinct images of the largest screen, each one row short",
       [&](const TempDir& dir) {
         dir.write("a/pack.toml", screen_pack("a", 500, "a.exe"));
         for (int n = 0; n < 500; ++n) copy(short_screen, dir.path() / "a" / ("t" + std::to_string(n) + ".png"));
       },
       {},
       {{"a/pack.toml has 501 problem(s):", "vision.templates[499].file: cannot load {dir}/a/t499.png: image of "
                                            "7680x4320 pixels " + pack_past}},
       1 << 20,
       0,
       6 * screen_bytes + (std::size_t{64} << 20),
       8},
  };
  double one_screen = 0;
  for (const auto& c : cases) {
    const TempDir dir;
    dir.write("games.toml", kNoGames);
    c.fill(dir);
    const auto d = dir.path().string();
    const auto fill_in = [&](std::string text) {
      if (const auto at = text.find("{dir}"); at != std::string::npos) text.replace(at, 5, d);
      return text;
    };
    auto report = load::load_game_catalog(dir.path());
    ASSERT_TRUE(report) << c.what;
    EXPECT_EQ(ids(*report), c.loaded) << c.what;
    const auto got = failures(*report);
    ASSERT_EQ(got.size(), c.failures.size()) << c.what << ": " << ::testing::PrintToString(got);
    for (std::size_t k = 0; k < got.size(); ++k) {
      EXPECT_TRUE(got[k].starts_with(d + (c.failures[k].first.starts_with(" ") ? "" : "/") + c.failures[k].first))
          << c.what << ": " << got[k].substr(0, 200);
      EXPECT_NE(got[k].find(fill_in(c.failures[k].second)), std::string::npos) << c.what << ": " << got[k].substr(0, 2000);
    }
    const auto cost = ovist_runtime::testing::cost_of([&] { return load::load_game_catalog(dir.path()); }, 1);
    if (&c == &cases.front()) one_screen = cost.seconds;
    const double ceiling =
        c.times_one > 0 ? c.times_one * one_screen : c.seconds * ovist_runtime::testing::kSanitizerSlowdown;
    EXPECT_LT(cost.seconds, ceiling) << c.what << " (one template took " << one_screen << " s)";
    EXPECT_LT(cost.heap_bytes, c.held) << c.what;
    if (c.peak > 0) {
      EXPECT_LT(ovist_runtime::testing::heap_peak_of([&] { return load::load_game_catalog(dir.path()); }), c.peak)
          << c.what;
    }
  }
}

}  // namespace
}  // namespace ovist_events::pack
