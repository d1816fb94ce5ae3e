// One CS2 game-state post of about 4 KB, shaped as the game sends it, taken the way the endpoint
// and the engine take it: read, token checked, diffed against the previous post, its `kill`
// observation put on the engine's queue, taken off it and derived into the kill event.
// Reported: mean and the 99th percentile per post.
// Beside it in the same run, RapidJSON parsing the same bytes into a document, as a reference
// for the reading alone.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "events/derive/derive.h"
#include "events/sources/cs2/gsi_endpoint.h"
#include "runtime/mpsc.h"

namespace {

namespace gsi = ovist_events::sources::cs2::gsi;
namespace engine = ovist_events::engine;
namespace derive = ovist_events::derive;
namespace games = ovist_protocol::games;

constexpr const char* kToken = "4f9d2c1b8a7e4d3c9b6a5f4e3d2c1b0a";
constexpr std::string_view kKillsMark = "\"kills\":";

// The post with room for the kill count: digits then spaces, patched between iterations.
std::string payload() {
  std::string weapons;
  const char* names[] = {"weapon_knife_t", "weapon_ak47", "weapon_glock", "weapon_hegrenade", "weapon_flashbang",
                         "weapon_smokegrenade", "weapon_c4"};
  for (int i = 0; i < 7; ++i) {
    if (i) weapons += ",";
    weapons += "\"weapon_" + std::to_string(i) + "\":{\"name\":\"" + names[i] +
               "\",\"paintkit\":\"default\",\"type\":\"Rifle\",\"ammo_clip\":30,\"ammo_clip_max\":30,"
               "\"ammo_reserve\":90,\"state\":\"" +
               (i == 1 ? "active" : "holstered") + "\"}";
  }
  std::string previously;
  for (int i = 0; i < 7; ++i) {
    if (i) previously += ",";
    previously += "\"weapon_" + std::to_string(i) + "\":{\"ammo_clip\":" + std::to_string(29 - i) + ",\"state\":\"holstered\"}";
  }
  std::string text =
      R"({"provider":{"name":"Counter-Strike: Global Offensive","appid":730,"version":14023,)"
      R"("steamid":"76561198000000001","timestamp":1718000000},)"
      R"("map":{"mode":"competitive","name":"de_mirage","phase":"live","round":7,)"
      R"("team_ct":{"score":4,"consecutive_round_losses":1,"timeouts_remaining":1,"matches_won_this_series":0},)"
      R"("team_t":{"score":3,"consecutive_round_losses":0,"timeouts_remaining":1,"matches_won_this_series":0},)"
      R"("num_matches_to_win_series":0,"current_spectators":0,"souvenirs_total":0},)"
      R"("round":{"phase":"live"},)"
      R"("player":{"steamid":"76561198000000001","name":"player","observer_slot":1,"team":"CT","activity":"playing",)"
      R"("state":{"health":100,"armor":100,"helmet":true,"flashed":0,"smoked":0,"burning":0,"money":3250,)"
      R"("round_kills":1,"round_killhs":0,"equip_value":4700},"weapons":{)" +
      weapons +
      R"(},"match_stats":{"kills":1          ,"assists":2,"deaths":5,"mvps":1,"score":22}},)"
      R"("previously":{"player":{"weapons":{)" +
      previously + R"(}}},)";
  // Pad with the kind of block the game adds and the records skip, up to about 4 KB.
  std::string added = R"("added":{"player":{"state":{"flashed":true}},"grenades":{)";
  for (int i = 0; added.size() + text.size() < 3900; ++i) {
    if (i) added += ",";
    added += "\"" + std::to_string(400 + i) + "\":{\"owner\":\"76561198000000001\",\"position\":\"-1.22, 350.01, 64.03\","
             "\"velocity\":\"0.00, 0.00, 0.00\",\"lifetime\":\"1.5\",\"type\":\"smoke\"}";
  }
  text += added + "}},";
  text += R"("auth":{"token":")" + std::string(kToken) + R"("}})";
  return text;
}

void set_kills(std::string& text, std::size_t at, std::uint32_t kills) {
  const std::string digits = std::to_string(kills);
  std::fill(text.begin() + static_cast<long>(at), text.begin() + static_cast<long>(at + 11), ' ');
  text.replace(at, digits.size(), digits);
}

// Sets the size and the p50 and p99 counters from the per-post times; returns the p99, or -1
// when nothing was timed.
double report(benchmark::State& state, std::vector<double> micros, std::size_t bytes) {
  if (micros.empty()) return -1;
  std::sort(micros.begin(), micros.end());
  const double p99 = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = p99;
  return p99;
}

void BM_GsiPostToKill(benchmark::State& state) {
  auto [tx, rx] = ovist_runtime::mpsc::unbounded_channel<engine::Observation>();
  gsi::GsiState endpoint(kToken, {{"de_mirage", "Mirage"}},
                         engine::ObservationSender(std::move(tx), ovist_protocol::games::GameEventSource::official_api));
  std::string text = payload();
  const std::size_t at = text.find(kKillsMark) + kKillsMark.size();
  std::uint32_t kills = 1;
  auto pack = std::make_shared<ovist_events::pack::Pack>();
  pack->id = "cs2";
  pack->name = "Counter-Strike 2";
  derive::DeriveState derived(ovist_protocol::SessionId::generate(), pack);
  std::int64_t media_us = 0;
  auto derive_next = [&](engine::Observation& o) {
    media_us += 1'000'000;
    return derive::derive(derived, ovist_protocol::MediaTime{media_us}, std::move(o.kind), o.source, o.confidence);
  };
  // The first post opens the match and sets the baseline.
  (void)gsi::answer_post(endpoint, text);
  while (auto o = rx.try_recv()) (void)derive_next(*o);
  std::vector<double> micros;
  micros.reserve(1 << 20);
  for (auto _ : state) {
    state.PauseTiming();
    set_kills(text, at, ++kills);
    state.ResumeTiming();
    const auto from = std::chrono::steady_clock::now();
    const auto reply = gsi::answer_post(endpoint, text);
    auto kill = rx.try_recv();
    std::vector<engine::EngineOutput> outputs;
    if (kill) outputs = derive_next(*kill);
    const auto to = std::chrono::steady_clock::now();
    const auto* event = outputs.empty() ? nullptr : std::get_if<engine::output::Event>(&outputs.front());
    if (reply.status != 200 || !event || !event->event.kind.is<games::Kill>()) {
      state.SkipWithError("the post did not give its kill event");
      break;
    }
    benchmark::DoNotOptimize(outputs);
    micros.push_back(std::chrono::duration<double, std::micro>(to - from).count());
  }
  const double p99 = report(state, std::move(micros), text.size());
  if (p99 >= 0) state.counters["p99_under_1ms"] = p99 < 1000.0 ? 1 : 0;
}
BENCHMARK(BM_GsiPostToKill);

void BM_RapidJsonParseSamePost(benchmark::State& state) {
  const std::string text = payload();
  std::vector<double> micros;
  for (auto _ : state) {
    const auto from = std::chrono::steady_clock::now();
    rapidjson::Document doc;
    doc.Parse(text.data(), text.size());
    benchmark::DoNotOptimize(doc);
    const auto to = std::chrono::steady_clock::now();
    if (doc.HasParseError()) {
      state.SkipWithError("RapidJSON refused the post");
      break;
    }
    micros.push_back(std::chrono::duration<double, std::micro>(to - from).count());
  }
  report(state, std::move(micros), text.size());
}
BENCHMARK(BM_RapidJsonParseSamePost);

}  // namespace

BENCHMARK_MAIN();
