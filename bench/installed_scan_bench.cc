// The Steam source end to end over 500 fake games (a manifest, an install folder of five files
// and a library-cache icon each): reading the manifests, walking the folders, choosing the
// executable and the icon. Beside it, `find` lists the same tree in the same run.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "recorder/installed/matching.h"
#include "recorder/installed/probe.h"
#include "recorder/installed/sources/steam.h"

namespace {

namespace fs = std::filesystem;
using namespace ovist_recorder::installed;

constexpr int kGames = 500;

void put(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

// A tree under the temporary folder, made once for the run and removed at exit.
struct Tree {
  fs::path root;
  Tree() {
    std::string pattern = (fs::temp_directory_path() / "halvane-bench-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
    const fs::path steam = root / "Steam";
    const std::string jpeg = std::string("\xFF\xD8\xFF\xC0\x00\x11\x08\x00\x40\x00\x40", 11) + std::string(12, '\0');
    for (int i = 0; i < kGames; ++i) {
      const std::string id = std::to_string(4000000 + i);
      const std::string dir = fmt::format("Game {}", i);
      put(steam / "steamapps" / ("appmanifest_" + id + ".acf"),
          fmt::format("\"AppState\"\n{{\n\t\"appid\"\t\"{}\"\n\t\"name\"\t\"Game {}\"\n\t\"StateFlags\"\t\"4\"\n"
                      "\t\"installdir\"\t\"{}\"\n}}\n",
                      id, i, dir));
      const fs::path game = steam / "steamapps/common" / dir;
      put(game / fmt::format("Game{}.exe", i), std::string(4096, 'x'));
      put(game / "UnityCrashHandler64.exe", "x");
      put(game / "data/level0", "x");
      put(game / "data/level1", "x");
      put(game / "readme.txt", "x");
      put(steam / "appcache/librarycache" / (id + "_icon.jpg"), jpeg);
    }
  }
  ~Tree() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

Tree& tree() {
  static Tree t;
  return t;
}

void BM_InstalledScan(benchmark::State& state) {
  const fs::path steam = tree().root / "Steam";
  const auto probe = system_probe();
  const ovist_events::pack::GameCatalog catalog;
  std::size_t games = 0;
  for (auto _ : state) {
    games = 0;
    for (const auto& entry : steam::scan(steam))
      if (matching::resolve(entry, catalog, *probe, tree().root / "icons")) ++games;
    benchmark::DoNotOptimize(games);
  }
  state.counters["games"] = static_cast<double>(games);
}
BENCHMARK(BM_InstalledScan)->Unit(benchmark::kMillisecond);

void BM_FindSameTree(benchmark::State& state) {
  const std::string command = fmt::format("find '{}' > /dev/null", (tree().root / "Steam").string());
  for (auto _ : state) benchmark::DoNotOptimize(std::system(command.c_str()));
}
BENCHMARK(BM_FindSameTree)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
