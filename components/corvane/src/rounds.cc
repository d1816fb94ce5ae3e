// Round statistics: the lenient reading of a round, its times and the conversion.
#include "corvane/rounds.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "protocol/text/utf8.h"

namespace ovist_corvane {
namespace {

using I64 = std::int64_t;
__extension__ typedef __int128 I128;  // wide enough for every term of a date's sum
constexpr I64 kMax = std::numeric_limits<I64>::max();
constexpr I64 kMin = std::numeric_limits<I64>::min();

I64 clamp(I128 v) { return v > kMax ? kMax : v < kMin ? kMin : static_cast<I64>(v); }

// A double cut toward zero, saturating at the ends of the 64-bit range; not a number gives 0.
I64 saturating_trunc(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9223372036854775808.0) return kMax;
  if (v < -9223372036854775808.0) return kMin;
  return static_cast<I64>(v);
}

// The whole text as a floating-point number: an optional sign, digits with a point anywhere
// (or none), an optional exponent, or inf, infinity and nan in any letter case.
std::optional<double> parse_float(std::string_view text) {
  std::string_view rest = text;
  bool negative = false;
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  if (rest.empty() || rest.front() == '+' || rest.front() == '-') return std::nullopt;
  if (rest.find('(') != std::string_view::npos) return std::nullopt;  // no "nan(...)"
  double v = 0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), v, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Too large is infinite, too small is zero; the text was a number all the same.
    if (end != rest.data() + rest.size()) return std::nullopt;
    const auto e = rest.find_first_of("eE");
    const bool tiny = e != std::string_view::npos && e + 1 < rest.size() && rest[e + 1] == '-';
    v = tiny ? 0.0 : std::numeric_limits<double>::infinity();
  } else if (ec != std::errc() || end != rest.data() + rest.size()) {
    return std::nullopt;
  }
  return negative ? -v : v;
}

// An optional "+" or "-" then one or more digits, nothing else; none out of range.
std::optional<I64> parse_int(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  I128 v = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
    if (v > static_cast<I128>(kMax) + 1) return std::nullopt;
  }
  if (negative) v = -v;
  if (v > kMax || v < kMin) return std::nullopt;
  return static_cast<I64>(v);
}

// Splits at `sep` into at most three pieces, the third taking the rest.
std::optional<std::array<std::string_view, 3>> three_pieces(std::string_view text, char sep) {
  const auto a = text.find(sep);
  if (a == std::string_view::npos) return std::nullopt;
  const auto b = text.find(sep, a + 1);
  if (b == std::string_view::npos) return std::nullopt;
  return std::array<std::string_view, 3>{text.substr(0, a), text.substr(a + 1, b - a - 1), text.substr(b + 1)};
}

I128 floor_div(I128 a, I128 b) {
  I128 q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

I128 days_from_civil(I128 y, I128 m, I128 d) {
  y -= m <= 2 ? 1 : 0;
  const I128 era = floor_div(y, 400);
  const I128 yoe = y - era * 400;
  const I128 doy = (153 * ((m + 9) % 12) + 2) / 5 + d - 1;
  const I128 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

std::optional<I64> number_millis(double x) {
  if (std::isnan(x) || x <= 0) return std::nullopt;
  if (x > 1e12) return saturating_trunc(x);
  return saturating_trunc(x * 1000.0);
}

std::optional<I64> date_millis(std::string_view whole) {
  const std::string_view s = ovist_protocol::text::trim_white_space(whole);
  const auto split = s.find_first_of("T ");
  if (split == std::string_view::npos) return std::nullopt;
  const auto date = three_pieces(s.substr(0, split), '-');
  if (!date) return std::nullopt;
  const auto year = parse_int((*date)[0]);
  const auto month = parse_int((*date)[1]);
  const auto day = parse_int((*date)[2]);
  if (!year || !month || !day) return std::nullopt;

  std::string_view time = s.substr(split + 1);
  I128 correction = 0;
  if (time.ends_with('Z') || time.ends_with('z')) {
    time.remove_suffix(1);
  } else if (const auto sign = time.find_last_of("+-"); sign != std::string_view::npos) {
    const std::string_view offset = time.substr(sign + 1);
    const auto colon = offset.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto hours = parse_int(offset.substr(0, colon));
    const auto minutes = parse_int(offset.substr(colon + 1));
    if (!hours || !minutes) return std::nullopt;
    I128 offset_min = static_cast<I128>(*hours) * 60 + *minutes;
    if (time[sign] == '-') offset_min = -offset_min;
    correction = -offset_min * 60'000;
    time = time.substr(0, sign);
  }
  const auto clock = three_pieces(time, ':');
  if (!clock) return std::nullopt;
  const auto hh = parse_int((*clock)[0]);
  const auto mm = parse_int((*clock)[1]);
  const auto seconds = parse_float((*clock)[2]);
  if (!hh || !mm || !seconds) return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31) return std::nullopt;

  const double scaled = std::round(*seconds * 1000.0);
  const I128 millis = std::isnan(scaled) ? 0 : saturating_trunc(scaled);
  const I128 sum = days_from_civil(*year, *month, *day) * 86'400'000 + static_cast<I128>(*hh) * 3'600'000 +
                   static_cast<I128>(*mm) * 60'000 + millis + correction;
  return clamp(sum);
}

bool is_mode_alias(std::string_view name) { return name == "gameMode" || name == "tournamentType"; }

std::optional<std::string> non_empty(std::optional<std::string> text) {
  if (text && text->empty()) return std::nullopt;
  return text;
}

}  // namespace

std::optional<std::int64_t> to_unix_millis(const Timestamp& at) {
  if (const auto* x = std::get_if<double>(&at.value)) return number_millis(*x);
  const auto& text = std::get<std::string>(at.value);
  if (const auto number = parse_float(text)) {
    if (auto millis = number_millis(*number)) return millis;
  }
  return date_millis(text);
}

json::Result<RawRound> read_raw_round(json::Value element) {
  if (auto* object = element.get<json::Object>()) {
    for (auto& [name, value] : *object)
      if (is_mode_alias(name)) name = "mode";
  }
  return json::from_value<RawRound>(std::move(element));
}

std::optional<ovist_protocol::games::CorvaneRound> into_round(RawRound raw) {
  const auto start = to_unix_millis(raw.start_time);
  const auto end = to_unix_millis(raw.end_time);
  if (!start || !end || *start >= *end) return std::nullopt;
  ovist_protocol::games::CorvaneRound round;
  round.tournament_id = raw.tournament_id ? std::move(*raw.tournament_id) : raw.round_id;
  round.round_id = std::move(raw.round_id);
  round.started_at = *start;
  round.ended_at = *end;
  round.map_variant = non_empty(std::move(raw.map_variant));
  round.mode = non_empty(std::move(raw.mode));
  round.round_won = raw.round_won;
  round.tournament_won = raw.tournament_won;
  round.kills = raw.kills.value;
  round.deaths = raw.deaths.value;
  round.dbnos = raw.dbnos.value;
  round.damage_done = raw.damage_done.value;
  round.revives_done = raw.revives_done.value;
  round.respawns_done = raw.respawns_done.value;
  return round;
}

std::vector<ovist_protocol::games::CorvaneRound> rounds_of(RawRounds reply) {
  std::vector<ovist_protocol::games::CorvaneRound> out;
  for (auto& element : reply.round_stats) {
    auto raw = read_raw_round(std::move(element));
    if (!raw) continue;
    if (auto round = into_round(std::move(*raw))) out.push_back(std::move(*round));
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.started_at < b.started_at; });
  return out;
}

}  // namespace ovist_corvane

namespace ovist_protocol::json {

std::uint32_t Codec<ovist_corvane::Count>::count_of(double d) {
  if (std::isnan(d) || d <= 0) return 0;
  const double r = std::round(d);
  if (r >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(r);
}

void Codec<ovist_corvane::Timestamp>::write(Writer& w, const ovist_corvane::Timestamp& v) {
  if (const auto* x = std::get_if<double>(&v.value)) w.f64(*x);
  else w.string(std::get<std::string>(v.value));
}

void Codec<ovist_corvane::Timestamp>::debug(std::string& out, const ovist_corvane::Timestamp& v) {
  if (const auto* x = std::get_if<double>(&v.value)) debug_f64(out, *x);
  else out += debug_quoted(std::get<std::string>(v.value));
}

}  // namespace ovist_protocol::json
