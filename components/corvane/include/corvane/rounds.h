// The Corvane service's round statistics as it sends them, read leniently: a round as an object
// (with `gameMode` or `tournamentType` for `mode`) or an array of its fourteen members, times as
// seconds, milliseconds or dates, counts as any number. A round that cannot be read is dropped,
// never the whole reply.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "protocol/games/corvane_round.h"
#include "protocol/json.h"

namespace ovist_corvane {

namespace json = ovist_protocol::json;

// A round's start or end as the service sent it: a number or a text.
struct Timestamp {
  std::variant<double, std::string> value;
  bool operator==(const Timestamp&) const = default;
};

// A count as any JSON number: null and negatives give 0, fractions round half away from zero,
// and values above 4294967295 give that.
struct Count {
  std::uint32_t value = 0;
  bool operator==(const Count&) const = default;
};

struct RawRound {
  std::string round_id;
  std::optional<std::string> tournament_id;
  Timestamp start_time;
  Timestamp end_time;
  std::optional<std::string> map_variant;
  std::optional<std::string> mode;
  std::optional<bool> round_won;
  std::optional<bool> tournament_won;
  Count kills;
  Count deaths;
  Count dbnos;
  Count damage_done;
  Count revives_done;
  Count respawns_done;

  static constexpr std::string_view kJsonName = "RawRound";
  static constexpr auto fields() {
    using S = RawRound;
    return json::fields(json::field("roundId", &S::round_id), json::field("tournamentId", &S::tournament_id),
                        json::field("startTime", &S::start_time), json::field("endTime", &S::end_time),
                        json::field("mapVariant", &S::map_variant).defaulted(), json::field("mode", &S::mode).defaulted(),
                        json::field("roundWon", &S::round_won).defaulted(),
                        json::field("tournamentWon", &S::tournament_won).defaulted(),
                        json::field("kills", &S::kills).defaulted(), json::field("deaths", &S::deaths).defaulted(),
                        json::field("dbnos", &S::dbnos).defaulted(), json::field("damageDone", &S::damage_done).defaulted(),
                        json::field("revivesDone", &S::revives_done).defaulted(),
                        json::field("respawnsDone", &S::respawns_done).defaulted());
  }
  bool operator==(const RawRound&) const = default;
};

// The round-statistics reply: each element read on its own.
struct RawRounds {
  std::vector<json::Value> round_stats;

  static constexpr std::string_view kJsonName = "RawRounds";
  static constexpr auto fields() { return json::fields(json::field("roundStats", &RawRounds::round_stats).defaulted()); }
  bool operator==(const RawRounds&) const = default;
};

// Unix milliseconds: a number above 1,000,000,000,000 counts milliseconds, a positive one up to
// it seconds (times 1000, cut toward zero); a text that is a number as a whole is that number,
// else a date and time "YYYY-MM-DD[T ]hh:mm:ss[.f]" with "Z" or "±hh:mm" or neither (UTC). None
// for 0, negatives, not-a-number and texts that are neither; results saturate.
std::optional<std::int64_t> to_unix_millis(const Timestamp& at);

// One element of `roundStats`; the alternative names of `mode` count as `mode`, so two of them
// are a duplicate.
json::Result<RawRound> read_raw_round(json::Value element);

// None when either time has no value or the start is not before the end. A missing tournament
// id is the round id; an empty map or mode is none.
std::optional<ovist_protocol::games::CorvaneRound> into_round(RawRound raw);

// The readable rounds of a reply in ascending order of start (equal starts in reply order).
std::vector<ovist_protocol::games::CorvaneRound> rounds_of(RawRounds reply);

}  // namespace ovist_corvane

namespace ovist_protocol::json {

template <>
struct Codec<ovist_corvane::Timestamp> {
  template <Source S>
  static Result<ovist_corvane::Timestamp> read(S& s) {
    auto v = s.read_value();
    if (!v) return std::unexpected(std::move(v.error()));
    if (auto* text = v->template get<std::string>()) return ovist_corvane::Timestamp{std::move(*text)};
    if (auto* f = v->template get<double>()) return ovist_corvane::Timestamp{*f};
    if (auto* i = v->template get<std::int64_t>()) return ovist_corvane::Timestamp{static_cast<double>(*i)};
    if (auto* u = v->template get<std::uint64_t>()) return ovist_corvane::Timestamp{static_cast<double>(*u)};
    return std::unexpected(s.locate(fault::custom("data did not match any variant of untagged enum Timestamp")));
  }
  static void write(Writer& w, const ovist_corvane::Timestamp& v);
  static void debug(std::string& out, const ovist_corvane::Timestamp& v);
};

template <>
struct Codec<ovist_corvane::Count> {
  template <Source S>
  static Result<ovist_corvane::Count> read(S& s) {
    auto v = s.read_value();
    if (!v) return std::unexpected(std::move(v.error()));
    if (v->is_null()) return ovist_corvane::Count{};
    double d = 0;
    if (auto* f = v->template get<double>()) d = *f;
    else if (auto* i = v->template get<std::int64_t>()) d = static_cast<double>(*i);
    else if (auto* u = v->template get<std::uint64_t>()) d = static_cast<double>(*u);
    else return std::unexpected(s.locate(fault::invalid_type(describe(*v), "a count")));
    return ovist_corvane::Count{count_of(d)};
  }
  static std::uint32_t count_of(double d);
  static void write(Writer& w, const ovist_corvane::Count& v) { w.integer(v.value); }
  static void debug(std::string& out, const ovist_corvane::Count& v) { out += std::to_string(v.value); }
};

extern template struct RecordCodec<ovist_corvane::RawRound>;
extern template struct RecordCodec<ovist_corvane::RawRounds>;

}  // namespace ovist_protocol::json
