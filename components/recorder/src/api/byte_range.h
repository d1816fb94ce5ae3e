// The `range` header of a file request (RFC 9110): one byte range, several, or none that can be
// served. Used by file serving.
#pragma once

#include <cstdint>
#include <string_view>
#include <variant>

namespace ovist_recorder::api {

struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive
};
struct MultipleRanges {};
// Unparseable, or outside the file.
struct UnsatisfiableRange {};

using RangeOutcome = std::variant<ByteRange, MultipleRanges, UnsatisfiableRange>;

// Reads `bytes=first-last`, `bytes=first-` or `bytes=-suffix` against a file of `size` bytes;
// a last position past the end is cut to the end.
RangeOutcome parse_range(std::string_view header, std::uint64_t size);

}  // namespace ovist_recorder::api
