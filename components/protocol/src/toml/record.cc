// Fault texts of the record readers.
#include "protocol/toml/record.h"

#include <fmt/format.h>

namespace ovist_protocol::toml::detail {

// Words the faults for a record with a missing field or a wrong number of elements, each without a
// span.
std::unexpected<Error> missing_field(std::string_view name) {
  return fail(json::fault::missing_field(name).message);
}
std::unexpected<Error> invalid_length(std::size_t n, std::string_view expected) {
  return fail(json::fault::invalid_length(n, expected).message);
}
// Five elements for three fields give the length 5 against `3 elements in sequence`.
std::unexpected<Error> too_many(std::size_t n, std::size_t fields) {
  std::string expected = fields == 1 ? std::string("1 element in sequence") : fmt::format("{} elements in sequence", fields);
  return invalid_length(n, expected);
}

}  // namespace ovist_protocol::toml::detail
