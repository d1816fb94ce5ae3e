// Readers of the command line's typed values.
#include "cli_values.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fmt/format.h>

namespace ovist_recorder::cli {
namespace {

// A plain comparison works for every `char`, including negative ones, which `std::isdigit` doesn't
// accept.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return out;
}

// Digits with an optional fraction and exponent; at least one digit before the exponent.
bool is_decimal_number(std::string_view t) {
  std::size_t i = 0;
  std::size_t digits = 0;
  while (i < t.size() && is_digit(t[i])) ++i, ++digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && is_digit(t[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < t.size() && is_digit(t[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == t.size();
}

}  // namespace

std::expected<std::uint16_t, std::string> read_port(std::string_view text) {
  std::string_view digits = text;
  // `from_chars` takes no plus sign, so one is dropped here. The digit test then refuses "+",
  // "++80" and "-1".
  if (digits.starts_with('+')) digits.remove_prefix(1);
  const auto refuse = [&] {
    return std::unexpected(fmt::format("`{}` is not a port number from 0 to 65535", text));
  };
  if (digits.empty() || !std::ranges::all_of(digits, is_digit)) return refuse();
  unsigned long value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The range is tested on the wide value; after the cast, 65536 would have become 0.
  if (ec != std::errc{} || end != digits.data() + digits.size() || value > 65535) return refuse();
  return static_cast<std::uint16_t>(value);
}

std::expected<double, std::string> read_sim_speed(std::string_view text) {
  std::string_view body = text;
  bool negative = false;
  if (body.starts_with('+') || body.starts_with('-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  const std::string word = lower(body);
  double value = 0.0;
  // These words are recognised so that they are refused as not finite and not as something that
  // isn't a number.
  if (word == "inf" || word == "infinity") {
    value = HUGE_VAL;
  } else if (word == "nan") {
    value = std::nan("");
  } else if (is_decimal_number(body)) {
    const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
    // For "1e999" `strtod` gives infinity, which the finite test below refuses; "1e-999" comes out
    // as zero or nearly so and is accepted.
    if (ec == std::errc::result_out_of_range) {
      // from_chars reports overflow and underflow alike; strtod tells them apart.
      value = std::strtod(std::string(body).c_str(), nullptr);
    } else if (ec != std::errc{} || end != body.data() + body.size()) {
      return std::unexpected(fmt::format("`{}` is not a number", text));
    }
  } else {
    return std::unexpected(fmt::format("`{}` is not a number", text));
  }
  // The sign was cut off at the start, so "-2" is read as 2 and turned round here.
  if (negative) value = -value;
  if (!std::isfinite(value)) {
    return std::unexpected(fmt::format("`{}` is not a finite number", text));
  }
  return value;
}

std::expected<media::runtime::MediaRuntimeSource, std::string> read_media_runtime_source(
    std::string_view text) {
  // Compared exactly, so "Bundled" is refused, whereas `read_bool_word` ignores letter case.
  if (text == "bundled") return media::runtime::MediaRuntimeSource::bundled;
  if (text == "system") return media::runtime::MediaRuntimeSource::system;
  return std::unexpected(fmt::format("unknown GStreamer runtime `{}`; use bundled or system", text));
}

std::expected<bool, std::string> read_bool_word(std::string_view text) {
  static constexpr std::array<std::string_view, 6> kOn{"y", "yes", "t", "true", "on", "1"};
  static constexpr std::array<std::string_view, 6> kOff{"n", "no", "f", "false", "off", "0"};
  // Lowered first, so "Yes" and "TRUE" match the lists. Other text, an empty string included, is
  // an error and doesn't count as false.
  const std::string word = lower(text);
  if (std::ranges::find(kOn, word) != kOn.end()) return true;
  if (std::ranges::find(kOff, word) != kOff.end()) return false;
  return std::unexpected(
      fmt::format("`{}` is not one of y, yes, t, true, on, 1, n, no, f, false, off, 0", text));
}

}  // namespace ovist_recorder::cli
