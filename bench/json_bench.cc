// Reading and writing 10,000 clips (library::Clip) in MB/s of JSON text; beside them, in the
// same run, RapidJSON and simdjson's on-demand reader reading the same bytes into plain structs
// of the same shape (identifiers parsed to their 16 bytes, tags and state names checked), and
// RapidJSON writing the same bytes back.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "peer_clip.h"
#include "protocol/json.h"
#include "protocol/library/clip.h"

namespace {

namespace json = ovist_protocol::json;
namespace library = ovist_protocol::library;
using ovist_protocol::Uuid;

// The remainders of i by 4, 3, 5, 2 and 7 mix the optional parts: a missing game, either origin,
// either state, a volume, a second placement. All the mixes come round within 420 clips, so 10,000
// cover each of them many times. The ids are generated anew, so two calls give clips that differ
// in their ids.
std::vector<library::Clip> make_clips() {
  std::vector<library::Clip> clips;
  auto device = ovist_protocol::DeviceId::generate();
  auto volume = ovist_protocol::VolumeId::generate();
  auto session = ovist_protocol::SessionId::generate();
  for (int i = 0; i < 10000; ++i) {
    library::Clip c;
    c.id = ovist_protocol::ClipId::generate();
    c.session_id = session;
    // Clip i starts at i * 1'000'000 and lasts 30'000'000: clip 2 runs from 2'000'000 to
    // 32'000'000. The LL keeps the product out of int, which clip 9999 would overflow on platforms
    // with a 32-bit int.
    c.range = {ovist_protocol::MediaTime{i * 1'000'000LL}, ovist_protocol::MediaTime{i * 1'000'000LL + 30'000'000}};
    c.title = "Clutch round " + std::to_string(i) + " on Mirage";
    if (i % 4 != 3) c.game = ovist_protocol::games::GameRef{ovist_protocol::GameId{"cs2"}, "Counter-Strike 2"};
    c.created_at = ovist_protocol::UnixMillis{1'700'000'000'000 + i};
    if (i % 3 == 2) c.origin = library::ClipOrigin{library::TimelineCutOrigin{}};
    else c.origin = library::ClipOrigin{library::HotkeyOrigin{30}};
    if (i % 5 == 4) c.state = library::ClipState{library::ClipFailed{"the encoder stopped"}};
    else c.state = library::ClipState{library::ClipReady{}};
    c.tags = {"ace", "clutch"};
    c.starred = i % 2 == 0;
    c.size = ovist_protocol::Bytes{static_cast<std::uint64_t>(i) * 4096};
    c.recorded_on = device;
    // Odd clips name a volume and even ones leave it out, so the readers meet a location both with
    // and without that member.
    c.placements = {library::MediaPlacement{library::PlacementLocation::device(device, i % 2 ? std::optional(volume) : std::nullopt),
                                            library::PlacementState::present, 123456789, std::string(64, 'a'),
                                            ovist_protocol::UnixMillis{1'700'000'000'000}}};
    // Clips 0, 7, 14 and so on get a second placement, in the cloud and without a checksum: the
    // one case here that puts a null checksum in the text.
    if (i % 7 == 0)
      c.placements.push_back(library::MediaPlacement{library::PlacementLocation::cloud(), library::PlacementState::copying,
                                                     1024, std::nullopt, ovist_protocol::UnixMillis{1'700'000'000'001}});
    clips.push_back(std::move(c));
  }
  return clips;
}

// Built on the first call and kept until exit. As the ids change with every make_clips(), holding
// one text is what lets every reader be compared and timed on identical bytes.
const std::string& clip_text() {
  static const std::string text = json::to_json(make_clips());
  return text;
}

namespace peer {
using namespace bench_peer;

// RapidJSON: a document, then the structs filled from it member by member.
namespace rj {

using Value = rapidjson::Value;
using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

// Lengths are compared first, so most names that don't match are turned down without looking at
// their characters.
bool is(const Value::Member& m, std::string_view name) {
  return m.name.GetStringLength() == name.size() && std::string_view(m.name.GetString(), name.size()) == name;
}
// The value must already be known to be a string. The view points into the document's storage, so
// it has to be copied before the document goes away.
std::string_view text(const Value& v) { return {v.GetString(), v.GetStringLength()}; }
bool uuid(const Value& v, Uuid16& out) { return v.IsString() && parse_uuid(text(v), out); }

// Members may come in any order and unknown names are skipped, but a location without a type is
// refused: `typed` records that one was seen.
bool location(const Value& v, Location& out) {
  if (!v.IsObject()) return false;
  bool typed = false;
  for (const auto& m : v.GetObject()) {
    if (is(m, "type")) {
      if (!m.value.IsString()) return false;
      out.cloud = text(m.value) == "cloud";
      if (!out.cloud && text(m.value) != "device") return false;
      typed = true;
    } else if (is(m, "deviceId")) {
      if (!uuid(m.value, out.device)) return false;
    } else if (is(m, "volumeId")) {
      // The optional is filled before the parse, so a refused id leaves it set; that does no harm
      // because read() then drops the whole result. A null is refused here, unlike for checksum,
      // which fits the writer leaving the member out when there is no volume.
      if (!uuid(m.value, out.volume.emplace())) return false;
    }
  }
  return typed;
}

bool placement(const Value& v, Placement& out) {
  if (!v.IsObject()) return false;
  for (const auto& m : v.GetObject()) {
    if (is(m, "location")) {
      if (!location(m.value, out.location)) return false;
    } else if (is(m, "state")) {
      // The index is stored and tested in one step; a negative one means an unknown name. write()
      // later uses this number to index kStates, so a negative one must not get through.
      if (!m.value.IsString() || (out.state = state_index(text(m.value))) < 0) return false;
    } else if (is(m, "bytes")) {
      if (!m.value.IsUint64()) return false;
      out.bytes = m.value.GetUint64();
    } else if (is(m, "checksum")) {
      // A null leaves the optional empty and moves on to the next member; without this the string
      // check below would refuse the clip.
      if (m.value.IsNull()) continue;
      if (!m.value.IsString()) return false;
      out.checksum.emplace(text(m.value));
    } else if (is(m, "updatedAt")) {
      if (!m.value.IsInt64()) return false;
      out.updated_at = m.value.GetInt64();
    }
  }
  return true;
}

// Fills `out` in whatever order the members come. A member that is absent leaves its field as it
// was, so `out` must be freshly made; a member of the wrong type refuses the clip and with it the
// whole text.
bool clip(const Value& v, Clip& out) {
  if (!v.IsObject()) return false;
  for (const auto& m : v.GetObject()) {
    const Value& x = m.value;
    if (is(m, "id")) {
      if (!uuid(x, out.id)) return false;
    } else if (is(m, "sessionId")) {
      if (!uuid(x, out.session_id)) return false;
    } else if (is(m, "range")) {
      if (!x.IsObject()) return false;
      for (const auto& r : x.GetObject()) {
        // The type is checked before the name, so every member of the range has to be an integer,
        // even one whose name isn't known.
        if (!r.value.IsInt64()) return false;
        if (is(r, "start")) out.start = r.value.GetInt64();
        else if (is(r, "end")) out.end = r.value.GetInt64();
      }
    } else if (is(m, "title")) {
      if (!x.IsString()) return false;
      out.title.assign(x.GetString(), x.GetStringLength());
    } else if (is(m, "game")) {
      if (x.IsNull()) continue;
      if (!x.IsObject()) return false;
      Game& g = out.game.emplace();
      for (const auto& r : x.GetObject()) {
        if (!r.value.IsString()) return false;
        if (is(r, "id")) g.id.assign(r.value.GetString(), r.value.GetStringLength());
        else if (is(r, "name")) g.name.assign(r.value.GetString(), r.value.GetStringLength());
      }
    } else if (is(m, "createdAt")) {
      if (!x.IsInt64()) return false;
      out.created_at = x.GetInt64();
    } else if (is(m, "origin")) {
      if (!x.IsObject()) return false;
      for (const auto& r : x.GetObject()) {
        if (is(r, "type")) {
          if (!r.value.IsString()) return false;
          out.timeline_cut = text(r.value) == "timelineCut";
          if (!out.timeline_cut && text(r.value) != "hotkey") return false;
        } else if (is(r, "seconds")) {
          if (!r.value.IsUint()) return false;
          out.seconds = r.value.GetUint();
        }
      }
    } else if (is(m, "state")) {
      if (!x.IsObject()) return false;
      for (const auto& r : x.GetObject()) {
        // Both members used here, type and reason, are strings, so one check serves for them. The
        // type is only checked against the two known names; what the struct keeps is the reason,
        // and write() takes a set `failed` to mean the failed state.
        if (!r.value.IsString()) return false;
        if (is(r, "type")) {
          if (text(r.value) != "ready" && text(r.value) != "failed") return false;
        } else if (is(r, "reason")) {
          out.failed.emplace(text(r.value));
        }
      }
    } else if (is(m, "tags")) {
      if (!x.IsArray()) return false;
      for (const auto& t : x.GetArray()) {
        if (!t.IsString()) return false;
        out.tags.emplace_back(t.GetString(), t.GetStringLength());
      }
    } else if (is(m, "starred")) {
      if (!x.IsBool()) return false;
      out.starred = x.GetBool();
    } else if (is(m, "reviewed")) {
      if (!x.IsBool()) return false;
      out.reviewed = x.GetBool();
    } else if (is(m, "deletedAt")) {
      if (x.IsNull()) continue;
      if (!x.IsInt64()) return false;
      out.deleted_at = x.GetInt64();
    } else if (is(m, "size")) {
      if (x.IsNull()) continue;
      if (!x.IsUint64()) return false;
      out.size = x.GetUint64();
    } else if (is(m, "recordedOn")) {
      if (!uuid(x, out.recorded_on)) return false;
    } else if (is(m, "placements")) {
      if (!x.IsArray()) return false;
      // The placement is added first and filled in place, which saves a copy; a half-filled one is
      // never seen, since a refusal ends the read.
      for (const auto& p : x.GetArray())
        if (!placement(p, out.placements.emplace_back())) return false;
    }
  }
  return true;
}

// Flags are RapidJSON's parse flags, fixed at compile time so that each variant is its own
// function. Gives nullopt on a parse error, on a top level that isn't an array or on any refused
// clip. Strings are copied into the structs, so the result outlives the document, whose building
// and freeing both count in a timed read.
template <unsigned Flags>
std::optional<std::vector<Clip>> read(const std::string& text) {
  rapidjson::Document d;
  d.Parse<Flags>(text.data(), text.size());
  if (d.HasParseError() || !d.IsArray()) return std::nullopt;
  std::vector<Clip> out;
  out.reserve(d.Size());
  for (const auto& v : d.GetArray())
    if (!clip(v, out.emplace_back())) return std::nullopt;
  return out;
}

void string(Writer& w, std::string_view s) { w.String(s.data(), static_cast<rapidjson::SizeType>(s.size())); }
// The text form is always 36 characters, 32 hex digits and 4 hyphens; the length is passed on, so
// the buffer needs no terminating zero.
void uuid(Writer& w, const Uuid16& u) {
  char buf[36];
  uuid_text(u, buf);
  w.String(buf, 36);
}

// The order of the keys and the choice between null and leaving a member out must follow
// json::to_json exactly, because same_work() compares the two texts byte by byte. An absent game,
// deletedAt, size or checksum is written as null, while an absent volumeId is left out.
std::string write(const std::vector<Clip>& clips) {
  rapidjson::StringBuffer buffer;
  Writer w(buffer);
  w.StartArray();
  for (const Clip& c : clips) {
    w.StartObject();
    w.Key("id");
    uuid(w, c.id);
    w.Key("sessionId");
    uuid(w, c.session_id);
    w.Key("range");
    w.StartObject();
    w.Key("start");
    w.Int64(c.start);
    w.Key("end");
    w.Int64(c.end);
    w.EndObject();
    w.Key("title");
    string(w, c.title);
    w.Key("game");
    if (c.game) {
      w.StartObject();
      w.Key("id");
      string(w, c.game->id);
      w.Key("name");
      string(w, c.game->name);
      w.EndObject();
    } else {
      w.Null();
    }
    w.Key("createdAt");
    w.Int64(c.created_at);
    w.Key("origin");
    w.StartObject();
    w.Key("type");
    // Only a hotkey origin carries seconds; writing them for a timeline cut too would break the
    // match with json::to_json.
    if (c.timeline_cut) {
      w.String("timelineCut");
    } else {
      w.String("hotkey");
      w.Key("seconds");
      w.Uint(c.seconds);
    }
    w.EndObject();
    w.Key("state");
    w.StartObject();
    w.Key("type");
    if (c.failed) {
      w.String("failed");
      w.Key("reason");
      string(w, *c.failed);
    } else {
      w.String("ready");
    }
    w.EndObject();
    w.Key("tags");
    w.StartArray();
    for (const auto& t : c.tags) string(w, t);
    w.EndArray();
    w.Key("starred");
    w.Bool(c.starred);
    w.Key("reviewed");
    w.Bool(c.reviewed);
    w.Key("deletedAt");
    if (c.deleted_at) w.Int64(*c.deleted_at);
    else w.Null();
    w.Key("size");
    if (c.size) w.Uint64(*c.size);
    else w.Null();
    w.Key("recordedOn");
    uuid(w, c.recorded_on);
    w.Key("placements");
    w.StartArray();
    for (const Placement& p : c.placements) {
      w.StartObject();
      w.Key("location");
      w.StartObject();
      w.Key("type");
      if (p.location.cloud) {
        w.String("cloud");
      } else {
        w.String("device");
        w.Key("deviceId");
        uuid(w, p.location.device);
        if (p.location.volume) {
          w.Key("volumeId");
          uuid(w, *p.location.volume);
        }
      }
      w.EndObject();
      w.Key("state");
      string(w, kStates[p.state]);
      w.Key("bytes");
      w.Uint64(p.bytes);
      w.Key("checksum");
      if (p.checksum) string(w, *p.checksum);
      else w.Null();
      w.Key("updatedAt");
      w.Int64(p.updated_at);
      w.EndObject();
    }
    w.EndArray();
    w.EndObject();
  }
  w.EndArray();
  // The copy out of the buffer is part of the timed work, so this writer hands back an owned
  // string just as json::to_json does.
  return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace rj
}  // namespace peer

// Every reader reads the same records and every writer writes the same bytes, before any timing.
bool same_work() {
  const std::string& text = clip_text();
  auto ours = json::from_json<std::vector<library::Clip>>(text);
  // Our own reading is proved first, by writing it back to the same bytes, since `want` is made
  // from it and the peers are all measured against that.
  if (!ours || json::to_json(*ours) != text) return false;
  auto want = peer::from_library(*ours);
  auto rj = peer::rj::read<rapidjson::kParseDefaultFlags>(text);
  auto rj_checked = peer::rj::read<rapidjson::kParseValidateEncodingFlag>(text);
  auto sj = bench_peer::SimdjsonClipReader(text).read();
  bool ok = true;
  // Notes a disagreement and carries on, so one run names every reader or writer that differs
  // instead of only the first.
  auto check = [&](bool good, const char* what) {
    if (!good) std::fprintf(stderr, "%s does not agree\n", what);
    ok = ok && good;
  };
  // The left side guards the dereference: a refused read is an empty optional and counts as a
  // disagreement.
  check(rj && *rj == want, "RapidJSON's reading");
  check(rj_checked && *rj_checked == want, "RapidJSON's checked reading");
  check(sj && *sj == want, "simdjson's reading");
  check(peer::rj::write(want) == text, "RapidJSON's writing");
  return ok;
}

// The clips are made and destroyed inside the loop, so freeing them is timed along with reading.
void BM_ReadClips(benchmark::State& state) {
  const std::string& text = clip_text();
  for (auto _ : state) {
    auto clips = json::from_json<std::vector<library::Clip>>(text);
    benchmark::DoNotOptimize(clips);
    if (!clips) state.SkipWithError("read failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadClips)->Unit(benchmark::kMillisecond);

// RapidJSON's default reading checks no UTF-8; the checked form does, as ours does.
template <unsigned Flags>
void BM_ReadClipsRapidJson(benchmark::State& state) {
  const std::string& text = clip_text();
  for (auto _ : state) {
    auto clips = peer::rj::read<Flags>(text);
    benchmark::DoNotOptimize(clips);
    if (!clips) state.SkipWithError("read failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
// The two instantiations are given names of their own, so the report shows plainly which one
// checks UTF-8.
BENCHMARK(BM_ReadClipsRapidJson<rapidjson::kParseDefaultFlags>)->Name("BM_ReadClipsRapidJson")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadClipsRapidJson<rapidjson::kParseValidateEncodingFlag>)
    ->Name("BM_ReadClipsRapidJsonCheckedUtf8")
    ->Unit(benchmark::kMillisecond);

void BM_ReadClipsSimdjson(benchmark::State& state) {
  const std::string& text = clip_text();
  // Made once outside the loop, so its construction isn't timed and whatever it holds is reused
  // from one read to the next.
  bench_peer::SimdjsonClipReader reader(text);
  for (auto _ : state) {
    auto clips = reader.read();
    benchmark::DoNotOptimize(clips);
    if (!clips) state.SkipWithError("read failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadClipsSimdjson)->Unit(benchmark::kMillisecond);

void BM_WriteClips(benchmark::State& state) {
  // These clips have other ids than those in clip_text(), but an id's text has a fixed length, so
  // the amount written is the same.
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

void BM_WriteClipsRapidJson(benchmark::State& state) {
  // The conversion to the plain structs happens before the loop, so only the writing is timed.
  auto clips = peer::from_library(make_clips());
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = peer::rj::write(clips);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_WriteClipsRapidJson)->Unit(benchmark::kMillisecond);

// Reads the same text into the general json::Value instead of clips, which shows the cost of
// reading without filling the records.
void BM_ReadBuffered(benchmark::State& state) {
  const std::string& text = clip_text();
  for (auto _ : state) {
    auto v = json::from_json<json::Value>(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadBuffered)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Runs ahead of everything else, so no figures are printed for readers that disagree. It also
  // builds the shared text, which keeps that work out of the first benchmark.
  if (!same_work()) {
    std::fputs("the readers and writers do not agree on the clips\n", stderr);
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
