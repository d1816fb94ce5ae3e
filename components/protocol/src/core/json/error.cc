// Fault texts of the JSON engine.
#include "protocol/json/error.h"

#include <fmt/format.h>

#include "protocol/json/names.h"
#include "protocol/json/number_format.h"

namespace ovist_protocol::json {

std::string Error::display() const {
  // An error without a position, such as those the functions below make from a message alone,
  // shows only its message.
  if (!has_position()) return message;
  return fmt::format("{} at line {} column {}", message, line, column);
}

namespace fault {

Error missing_field(std::string_view name) { return {fmt::format("missing field `{}`", name)}; }
Error duplicate_field(std::string_view name) { return {fmt::format("duplicate field `{}`", name)}; }
Error invalid_length(std::size_t count, std::string_view expected) {
  return {fmt::format("invalid length {}, expected {}", count, expected)};
}
// fault_shape.cc takes this text apart by its "invalid type: " prefix and ", expected ", and does
// the same with invalid_value and unknown_variant. A change of wording has to be made there too.
Error invalid_type(std::string_view found, std::string_view expected) {
  return {fmt::format("invalid type: {}, expected {}", found, expected)};
}
Error invalid_value(std::string_view found, std::string_view expected) {
  return {fmt::format("invalid value: {}, expected {}", found, expected)};
}
// Three names a, b and c give "one of `a`, `b`, `c`".
std::string expected_names(const std::string_view* names, std::size_t count) {
  if (count == 0) return "nothing";
  if (count == 1) return fmt::format("`{}`", names[0]);
  if (count == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += ", ";
    out += '`';
    out += names[i];
    out += '`';
  }
  return out;
}
Error unknown_variant(std::string_view name, const std::string_view* names, std::size_t count) {
  // The name comes from the text being read, so input() clips and escapes it first.
  return {fmt::format("unknown variant `{}`, expected {}", input(name), expected_names(names, count))};
}
Error custom(std::string message) { return {std::move(message)}; }
Error too_large_to_buffer(std::size_t limit) {
  return {fmt::format("value too large to buffer (more than {} bytes in memory)", limit)};
}

std::string input(std::string_view text) {
  std::size_t keep = clipped_length(text);
  std::string out;
  // The 3 is room for the ellipsis, three bytes in UTF-8. Escapes can outgrow the reserve, and the
  // string then reallocates.
  out.reserve(keep + 3);
  for (std::size_t i = 0; i < keep;) {
    std::size_t n = utf8_length(text, i);
    // Length 0 marks a byte that starts no valid sequence. It is shown as an escape, such as \xff,
    // and n is set to 1, without which the loop would never advance.
    if (n == 0) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[i]));
      n = 1;
    } else {
      out.append(text, i, n);
    }
    i += n;
  }
  // Marks clipped text. input_offset in fault_shape.cc strips this same character before it
  // searches for the quoted input.
  if (keep < text.size()) out += "\u2026";
  return out;
}

}  // namespace fault

std::string StructInfo::expected() const {
  if (variant_name.empty()) return fmt::format("struct {}", type_name);
  std::string v(variant_name);
  // Only an ASCII lower-case first letter is raised: type T with variant "ready" reads "struct
  // variant T::Ready".
  if (!v.empty() && v[0] >= 'a' && v[0] <= 'z') v[0] = static_cast<char>(v[0] - 'a' + 'A');
  return fmt::format("struct variant {}::{}", type_name, v);
}

std::string StructInfo::expected_length() const {
  // One member gives "with 1 element"; zero takes the plural.
  return fmt::format("{} with {} {}", expected(), member_count, member_count == 1 ? "element" : "elements");
}

}  // namespace ovist_protocol::json
