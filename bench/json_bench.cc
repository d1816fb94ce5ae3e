// Reading and writing a list of 10,000 clip-shaped records, in MB/s of JSON text.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <vector>

#include "protocol/id.h"
#include "protocol/json.h"
#include "protocol/quantities.h"

namespace {

namespace json = ovist_protocol::json;
using namespace ovist_protocol;

enum class Origin { hotkey, command, event };
constexpr auto json_enum_names(Origin) { return json::EnumNames<3>{"Origin", {"hotkey", "command", "event"}}; }

struct Range {
  MediaTime start, end;
  static constexpr std::string_view kJsonName = "MediaRange";
  static constexpr auto fields() { return json::fields(json::field("start", &Range::start), json::field("end", &Range::end)); }
  bool operator==(const Range&) const = default;
};

struct Place {
  DeviceId device_id;
  Bytes bytes;
  std::optional<std::string> checksum;
  UnixMillis updated_at;
  static constexpr std::string_view kJsonName = "Placement";
  static constexpr auto fields() {
    using S = Place;
    return json::fields(json::field("deviceId", &S::device_id), json::field("bytes", &S::bytes),
                        json::field("checksum", &S::checksum), json::field("updatedAt", &S::updated_at));
  }
  bool operator==(const Place&) const = default;
};

struct ClipLike {
  ClipId id;
  SessionId session_id;
  Range range;
  std::string title;
  std::optional<std::string> game;
  UnixMillis created_at;
  Origin origin = Origin::hotkey;
  std::vector<std::string> tags;
  bool starred = false;
  bool reviewed = false;
  std::optional<UnixMillis> deleted_at;
  std::optional<Bytes> size;
  DeviceId recorded_on;
  std::vector<Place> placements;
  static constexpr std::string_view kJsonName = "Clip";
  static constexpr auto fields() {
    using S = ClipLike;
    return json::fields(json::field("id", &S::id), json::field("sessionId", &S::session_id), json::field("range", &S::range),
                        json::field("title", &S::title), json::field("game", &S::game),
                        json::field("createdAt", &S::created_at), json::field("origin", &S::origin),
                        json::field("tags", &S::tags), json::field("starred", &S::starred),
                        json::field("reviewed", &S::reviewed), json::field("deletedAt", &S::deleted_at),
                        json::field("size", &S::size), json::field("recordedOn", &S::recorded_on),
                        json::field("placements", &S::placements));
  }
  bool operator==(const ClipLike&) const = default;
};

std::vector<ClipLike> make_clips() {
  std::vector<ClipLike> clips;
  DeviceId device = DeviceId::generate();
  SessionId session = SessionId::generate();
  for (int i = 0; i < 10000; ++i) {
    ClipLike c;
    c.id = ClipId::generate();
    c.session_id = session;
    c.range = {MediaTime{i * 1'000'000LL}, MediaTime{i * 1'000'000LL + 30'000'000}};
    c.title = "Clutch round " + std::to_string(i) + " on Mirage";
    c.game = "cs2";
    c.created_at = UnixMillis{1'700'000'000'000 + i};
    c.origin = static_cast<Origin>(i % 3);
    c.tags = {"ace", "clutch"};
    c.starred = i % 2 == 0;
    c.size = Bytes{static_cast<std::uint64_t>(i) * 4096};
    c.recorded_on = device;
    c.placements = {Place{device, Bytes{123456789}, std::string(64, 'a'), UnixMillis{1'700'000'000'000}}};
    clips.push_back(std::move(c));
  }
  return clips;
}

void BM_ReadClips(benchmark::State& state) {
  std::string text = json::to_json(make_clips());
  for (auto _ : state) {
    auto clips = json::from_json<std::vector<ClipLike>>(text);
    benchmark::DoNotOptimize(clips);
    if (!clips) state.SkipWithError("read failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadClips)->Unit(benchmark::kMillisecond);

void BM_WriteClips(benchmark::State& state) {
  auto clips = make_clips();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = json::to_json(clips);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_WriteClips)->Unit(benchmark::kMillisecond);

void BM_ReadBuffered(benchmark::State& state) {
  std::string text = json::to_json(make_clips());
  for (auto _ : state) {
    auto v = json::from_json<json::Value>(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadBuffered)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
