// The three HTTP-date forms.
#include "http_date.h"

#include <array>
#include <ctime>

#include <fmt/format.h>

namespace ovist_recorder::api {
namespace {

// parse_http_date tries three parsers in turn; each starts a fresh Reader on the whole text,
// consumes it from left to right and passes the fields to to_unix. format_http_date goes the other
// way, using the same name tables. The tables' order is fixed by std::tm: Sunday and January are
// index 0. A weekday must be a known name but is not compared with the date.
constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A cursor over the text that reads fixed pieces.
struct Reader {
  // The text not yet read. lit and digits leave it untouched when they fail; clock may have
  // consumed a part, so its callers give up at once.
  std::string_view s;
  bool lit(std::string_view p) {
    if (!s.starts_with(p)) return false;
    s.remove_prefix(p.size());
    return true;
  }
  std::optional<int> digits(std::size_t n) {
    if (s.size() < n) return std::nullopt;
    int v = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (s[i] < '0' || s[i] > '9') return std::nullopt;
      v = v * 10 + (s[i] - '0');
    }
    s.remove_prefix(n);
    return v;
  }
  // Returns the index of the first name the text starts with. This relies on no name in a table
  // being a prefix of another.
  template <std::size_t N>
  std::optional<int> one_of(const std::array<std::string_view, N>& names) {
    for (std::size_t i = 0; i < N; ++i)
      if (lit(names[i])) return static_cast<int>(i);
    return std::nullopt;
  }
  // hh:mm:ss
  bool clock(int& h, int& m, int& sec) {
    auto a = digits(2);
    if (!a || !lit(":")) return false;
    auto b = digits(2);
    if (!b || !lit(":")) return false;
    auto c = digits(2);
    if (!c) return false;
    // Written only once all three fields have been read, so callers may use their uninitialised
    // variables only after clock returned true.
    h = *a;
    m = *b;
    sec = *c;
    return true;
  }
};

std::optional<std::int64_t> to_unix(int year, int month, int day, int h, int m, int s) {
  // `month` counts from 0, as one_of returns it. Hours, minutes and seconds need no lower bound
  // because digits cannot give a negative number.
  if (month < 0 || month > 11 || day < 1 || day > 31 || h > 23 || m > 59 || s > 60) return std::nullopt;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month;
  tm.tm_mday = day;
  tm.tm_hour = h;
  tm.tm_min = m;
  tm.tm_sec = s;
  // Reads the fields as UTC and normalises `tm` in place: 31 Feb turns into a day in early March,
  // which the next line notices by the changed day.
  const std::time_t t = ::timegm(&tm);
  if (tm.tm_mday != day) return std::nullopt;  // such as 31 Feb
  return static_cast<std::int64_t>(t);
}

// Sun, 06 Nov 1994 08:49:37 GMT
std::optional<std::int64_t> imf_fixdate(std::string_view text) {
  Reader r{text};
  int h, m, s;
  if (!r.one_of(kDays) || !r.lit(", ")) return std::nullopt;
  auto day = r.digits(2);
  if (!day || !r.lit(" ")) return std::nullopt;
  auto month = r.one_of(kMonths);
  if (!month || !r.lit(" ")) return std::nullopt;
  auto year = r.digits(4);
  // The last test demands that the whole text was used, so trailing characters make it invalid.
  if (!year || !r.lit(" ") || !r.clock(h, m, s) || !r.lit(" GMT") || !r.s.empty()) return std::nullopt;
  return to_unix(*year, *month, *day, h, m, s);
}

// Sunday, 06-Nov-94 08:49:37 GMT
std::optional<std::int64_t> rfc850(std::string_view text) {
  Reader r{text};
  int h, m, s;
  if (!r.one_of(kLongDays) || !r.lit(", ")) return std::nullopt;
  auto day = r.digits(2);
  if (!day || !r.lit("-")) return std::nullopt;
  auto month = r.one_of(kMonths);
  if (!month || !r.lit("-")) return std::nullopt;
  auto yy = r.digits(2);
  if (!yy || !r.lit(" ") || !r.clock(h, m, s) || !r.lit(" GMT") || !r.s.empty()) return std::nullopt;
  // Two-digit years split at 70: 94 is 1994, 70 is 1970 and 37 is 2037.
  const int year = *yy < 70 ? 2000 + *yy : 1900 + *yy;
  return to_unix(year, *month, *day, h, m, s);
}

// Sun Nov  6 08:49:37 1994
std::optional<std::int64_t> asctime_form(std::string_view text) {
  Reader r{text};
  int h, m, s;
  if (!r.one_of(kDays) || !r.lit(" ")) return std::nullopt;
  auto month = r.one_of(kMonths);
  if (!month || !r.lit(" ")) return std::nullopt;
  std::optional<int> day;
  // A one-digit day is padded with a second space: "Nov  6" takes this branch, "Nov 16" the other.
  if (r.lit(" ")) {
    day = r.digits(1);
  } else {
    day = r.digits(2);
  }
  if (!day || !r.lit(" ") || !r.clock(h, m, s) || !r.lit(" ")) return std::nullopt;
  auto year = r.digits(4);
  if (!year || !r.s.empty()) return std::nullopt;
  return to_unix(*year, *month, *day, h, m, s);
}

}  // namespace

std::string format_http_date(std::int64_t unix_seconds) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  // Names come from the tables and not from strftime, so the process locale cannot change them.
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", kDays[static_cast<std::size_t>(tm.tm_wday)],
                     tm.tm_mday, kMonths[static_cast<std::size_t>(tm.tm_mon)], tm.tm_year + 1900, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

// The forms differ right after the day name ("Sun, ", "Sunday, ", "Sun "), so at most one parser
// can accept a text.
std::optional<std::int64_t> parse_http_date(std::string_view text) {
  if (auto t = imf_fixdate(text)) return t;
  if (auto t = rfc850(text)) return t;
  return asctime_form(text);
}

}  // namespace ovist_recorder::api
