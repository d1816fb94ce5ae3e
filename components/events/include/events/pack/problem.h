// One problem found in a file of the packs folder, and the value forms of problem messages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ovist_events::pack {

struct PackProblem {
  std::string path;     // key path inside the file, or the id of a game the claims check refused
  std::string message;
  std::string display() const { return path + ": " + message; }  // "{path}: {message}"
  bool operator==(const PackProblem&) const = default;
};

using Problems = std::vector<PackProblem>;

namespace load {

void push_problem(Problems& problems, std::string path, std::string message);

// A text in double quotes with `"`, `\`, tab, CR and LF escaped.
std::string quote_text(std::string_view text);
// The shortest decimal form: 60, 0.5, NaN.
std::string plain_float(float v);
// The rectangle as a list of debug forms: [0.5, 0.0, 0.6, 1.0].
std::string rect_list(float x, float y, float w, float h);
// "{} ms is outside {}..={} ms"
std::string ms_range_message(std::uint64_t value, std::uint64_t low, std::uint64_t high);
// Appends the range message at `path` unless low <= value <= high.
void check_ms_range(Problems& problems, std::string_view path, std::uint64_t value, std::uint64_t low,
                    std::uint64_t high);
// Blank after trimming Unicode white space.
bool is_blank(std::string_view text);

}  // namespace load
}  // namespace ovist_events::pack
