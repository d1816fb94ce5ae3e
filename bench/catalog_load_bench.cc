// Loading the shipped packs folder: ours lists the folder, reads, validates and checks the claims
// of every pack; the peer (toml++) reads the same files from disk and only parses them into its
// tree. Both run over the same folder in the same run.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <toml++/toml.h>

#include "events/pack/catalog.h"

namespace {

const std::filesystem::path kPacks = HALVANE_SHIPPED_PACKS;

// games.toml, then every <dir>/pack.toml, as the loader finds them.
std::vector<std::filesystem::path> pack_files() {
  std::vector<std::filesystem::path> files{kPacks / "games.toml"};
  for (const auto& entry : std::filesystem::directory_iterator(kPacks))
    if (std::filesystem::is_regular_file(entry.path() / "pack.toml")) files.push_back(entry.path() / "pack.toml");
  return files;
}

void ours(benchmark::State& state) {
  for (auto _ : state) {
    auto report = ovist_events::pack::load::load_game_catalog(kPacks);
    if (!report) {
      state.SkipWithError(report.error().display().c_str());
      break;
    }
    if (!report->failures.empty()) {
      state.SkipWithError(report->failures.front().display().c_str());
      break;
    }
    benchmark::DoNotOptimize(report);
  }
}

void peer(benchmark::State& state) {
  for (auto _ : state) {
    std::size_t tables = 0;
    for (const auto& file : pack_files()) {
      std::ifstream in(file, std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      try {
        auto t = toml::parse(text.str(), file.string());
        tables += t.size();
      } catch (const toml::parse_error& e) {
        state.SkipWithError(e.what());
        break;
      }
    }
    benchmark::DoNotOptimize(tables);
  }
}

}  // namespace

BENCHMARK(ours)->Name("catalog_load/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(peer)->Name("catalog_load/tomlplusplus")->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
