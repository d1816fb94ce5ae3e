/*
 * Helpers that collect problems found in a pack and word the values in them. Callers share one
 * list and go on after an entry, so that one pass can report several faults.
 */
#include "events/pack/problem.h"

#include <fmt/format.h>

#include <cmath>

#include "protocol/json/codec.h"
#include "protocol/json/number_format.h"
#include "protocol/text/utf8.h"

namespace ovist_events::pack::load {

void push_problem(Problems& problems, std::string path, std::string message) {
  problems.push_back({std::move(path), std::move(message)});
}

std::string quote_text(std::string_view text) { return ovist_protocol::json::debug_quoted(text); }

// NaN and the infinities are spelled out here, apart from the formatter; 0.1f gives 0.1.
std::string plain_float(float v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  return fmt::format("{}", v);
}

// NaN is written here and does not reach the number writer.
std::string rect_list(float x, float y, float w, float h) {
  std::string out = "[";
  const float values[] = {x, y, w, h};
  for (int i = 0; i < 4; ++i) {
    if (i) out += ", ";
    if (std::isnan(values[i]))
      out += "NaN";
    else
      ovist_protocol::json::debug_f32(out, values[i]);
  }
  return out + "]";
}


// For 50 with bounds 100 and 5000 it reads: 50 ms is outside 100..=5000 ms.
std::string ms_range_message(std::uint64_t value, std::uint64_t low, std::uint64_t high) {
  return fmt::format("{} ms is outside {}..={} ms", value, low, high);
}

// Both bounds are allowed values.
void check_ms_range(Problems& problems, std::string_view path, std::uint64_t value, std::uint64_t low,
                    std::uint64_t high) {
  if (value < low || value > high) push_problem(problems, std::string(path), ms_range_message(value, low, high));
}

bool is_blank(std::string_view text) { return ovist_protocol::text::trim_white_space(text).empty(); }

}  // namespace ovist_events::pack::load
