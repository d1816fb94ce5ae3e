// Reading pack files: ours parses and reads each file into its records; toml++ (the peer) only
// parses the same text into its tree. Realistic CS2-like and League-like packs and a games
// catalog from the tests' fixtures stand in for the packs the project will ship.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>

#include <toml++/toml.h>

#include "events/pack/load.h"

namespace {

namespace load = ovist_events::pack::load;

std::string fixture(const char* name) {
  std::ifstream in(std::string(HALVANE_EVENTS_FIXTURES) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void ours_pack(benchmark::State& state, const char* name) {
  std::string text = fixture(name);
  for (auto _ : state) {
    auto r = load::read_pack_file(text);
    if (!r) state.SkipWithError(r.error().message.c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void ours_games(benchmark::State& state) {
  std::string text = fixture("games.toml");
  for (auto _ : state) {
    auto r = load::read_games_file(text);
    if (!r) state.SkipWithError(r.error().message.c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void peer(benchmark::State& state, const char* name) {
  std::string text = fixture(name);
  for (auto _ : state) {
    try {
      auto t = toml::parse(text);
      benchmark::DoNotOptimize(t);
    } catch (const toml::parse_error& e) {
      state.SkipWithError(e.what());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

}  // namespace

BENCHMARK_CAPTURE(ours_pack, cs2, "cs2.toml");
BENCHMARK_CAPTURE(peer, cs2, "cs2.toml");
BENCHMARK_CAPTURE(ours_pack, league, "league.toml");
BENCHMARK_CAPTURE(peer, league, "league.toml");
BENCHMARK(ours_games);
BENCHMARK_CAPTURE(peer, games, "games.toml");
BENCHMARK_MAIN();
