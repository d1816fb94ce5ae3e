// Shared by the derivation and auto-clip tests: a pack with the two windows and a few rules, times
// in seconds, and one line of text per engine output so that tables read as what they expect.
#pragma once

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "events/derive/derive.h"
#include "events/pack/pack.h"
#include "events/pack/template.h"

namespace ovist_events::derive::testing {

namespace games = ovist_protocol::games;
using engine::GameEventSource;
using Trigger = pack::AutoClipTrigger;

// Every expected line assumes this session: describe compares each event's session with it and
// appends " (other session)" on a difference, so a test that builds its state with another id gets
// lines that no longer match.
inline const ovist_protocol::SessionId kSession =
    ovist_protocol::SessionId::parse("0190a4b2-0000-7000-8000-000000000001").value();

// MediaTime counts microseconds here. Rounding matters because a product such as 8.000001 * 1e6
// may land just under the whole number; cutting it off would lose the one microsecond that the
// window-edge rows depend on.
inline MediaTime secs(double s) { return MediaTime{std::llround(s * 1e6)}; }

// The padding widens the clip on both sides of what triggered it. With 1000 ms each, kills at 0, 4
// and 9 s give a clip of 0s-10s: the end gains a second, while the start stays at 0 instead of
// going negative.
inline pack::AutoClip rule(std::string id, Trigger trigger, const char* title = "clip", std::uint64_t pre_ms = 5000,
                           std::uint64_t post_ms = 3000) {
  // The title has to be a valid template, since its parse result is unwrapped without a check. The
  // values are matched to members by position, so swapping the two durations would still compile.
  return pack::AutoClip{std::move(id), templates::check_format(title).value(), std::move(trigger),
                        pack::from_millis(pre_ms), pack::from_millis(post_ms)};
}

// Game "g", streak window 10 s, dedupe window 2 s unless given.
inline std::shared_ptr<const pack::Pack> test_pack(std::vector<pack::AutoClip> rules = {},
                                                   std::optional<float> threshold = std::nullopt,
                                                   std::uint64_t dedupe_ms = 2000) {
  // Filled through a mutable pointer, then returned as pointer to const, so several rows can share
  // one pack without changing it for each other.
  auto p = std::make_shared<pack::Pack>();
  // describe marks any event whose game is not "g", so the two must change together.
  p->id = "g";
  p->events.streak_window = pack::from_millis(10000);
  p->events.dedupe_window = pack::from_millis(dedupe_ms);
  // Without a value no vision kill is dropped for being weak; that differs from a threshold of 0
  // only in intent, not in what the rows show.
  p->events.kill_threshold = threshold;
  p->auto_clip = std::move(rules);
  return p;
}

// With no precision given, fmt prints the shortest text that reads back as the same double:
// 10000000 becomes "10s" and 8000001 becomes "8.000001s".
inline std::string t(MediaTime m) { return fmt::format("{}s", static_cast<double>(m.value) / 1e6); }

inline std::string source_name(GameEventSource s) {
  switch (s) {
    case GameEventSource::official_api: return "api";
    case GameEventSource::log_file: return "log";
    case GameEventSource::vision: return "vision";
    case GameEventSource::audio: return "audio";
    case GameEventSource::post_match_api: return "postMatch";
    case GameEventSource::user: return "user";
  }
  // Reached only for a value outside the enumerators above. Leaving out a default case lets the
  // compiler warn when an enumerator is added.
  return "?";
}

// The text brings its own leading space, so callers append it directly and a missing result leaves
// no trace.
inline std::string result_text(const std::optional<games::MatchResult>& r) {
  if (!r) return "";
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        // Placed has a place and a field size instead of a score: Placed{1, 4} gives " placed
        // 1/4", while Won{"16-12"} gives " won 16-12" and a missing score prints as "-".
        if constexpr (std::is_same_v<V, games::Placed>) return fmt::format(" placed {}/{}", v.place, v.of);
        else return fmt::format(" {} {}", V::kTag, v.score.value_or("-"));
      },
      r->value);
}

inline std::string kind_text(const games::GameEventKind& k) {
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        // Kinds without a branch below, such as assist and death, are shown by their tag alone.
        std::string s(V::kTag);
        if constexpr (std::is_same_v<V, games::MatchStart>) {
          if (v.map) s += " map=" + *v.map;
          if (v.mode) s += " mode=" + *v.mode;
        } else if constexpr (std::is_same_v<V, games::MatchEnd>) {
          s += result_text(v.result);
        } else if constexpr (std::is_same_v<V, games::RoundStart>) {
          s += fmt::format(" {}", v.round);
        } else if constexpr (std::is_same_v<V, games::RoundEnd>) {
          s += fmt::format(" {}", v.round);
          // Presence and value are separate questions: an unknown outcome adds nothing, and a
          // known false adds " lost".
          if (v.won) s += *v.won ? " won" : " lost";
        } else if constexpr (std::is_same_v<V, games::Kill>) {
          s += fmt::format(" {}", v.streak);
          if (v.headshot) s += " headshot";
          if (v.weapon) s += " " + *v.weapon;
        } else if constexpr (std::is_same_v<V, games::Objective>) {
          s += " " + v.name;
        } else if constexpr (std::is_same_v<V, games::Scene>) {
          s += " " + v.scene;
        } else if constexpr (std::is_same_v<V, games::Custom>) {
          s += " " + v.name;
          if (v.detail) s += " (" + *v.detail + ")";
        }
        return s;
      },
      k.value);
}

// "11.8s kill 2 vision 0.9", "match 100s-1900s k12 d0 a0 placed 1/4",
// "clip rule 95s-107s "title" on kill 2", "ended source: error".
inline std::string describe(const EngineOutput& o) {
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, engine::output::Event>) {
          const auto& e = v.event;
          // The confidence is formatted as the float it is, so 0.9F reads "0.9"; widened to double
          // it would print the digits of its rounding error.
          std::string s = fmt::format("{} {} {} {}", t(e.at), kind_text(e.kind), source_name(e.source), e.confidence);
          if (!(e.session_id == kSession)) s += " (other session)";
          if (e.game.value != "g") s += " (game " + e.game.value + ")";
          return s;
        } else if constexpr (std::is_same_v<V, engine::output::Match>) {
          const auto& m = v.summary;
          std::string s = fmt::format("match {}-{}", t(m.range.start), t(m.range.end));
          if (m.map) s += " map=" + *m.map;
          if (m.mode) s += " mode=" + *m.mode;
          s += fmt::format(" k{} d{} a{}", m.kills, m.deaths, m.assists);
          s += result_text(m.result);
          // Only the presence of a rank or server is shown, not its content.
          if (m.rank) s += " (rank)";
          if (m.server) s += " (server)";
          return s;
        } else if constexpr (std::is_same_v<V, engine::output::AutoClip>) {
          return fmt::format("clip {} {}-{} \"{}\" on {}", v.rule, t(v.start), t(v.end), v.title, kind_text(v.kind));
        } else {
          // This branch takes whatever alternative is left, so a new output type needs its own
          // branch above.
          return fmt::format("ended {}: {}", v.source, v.error.value_or("-"));
        }
      },
      o);
}

// Keeps the order of the outputs, which makes a comparison of the lists a check of order too.
inline std::vector<std::string> describe(const std::vector<EngineOutput>& outputs) {
  std::vector<std::string> out;
  for (const auto& o : outputs) out.push_back(describe(o));
  return out;
}

}  // namespace ovist_events::derive::testing
