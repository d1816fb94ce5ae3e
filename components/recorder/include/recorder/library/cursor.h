// The position of a list page: the sort time of the previous page's last record and its id, as
// text "{at}.{id}". List commands hand the text back; the library parses it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "recorder/library/error.h"

namespace ovist_recorder::library {

struct ListCursor {
  std::int64_t at = 0;
  std::string id;  // exactly as the cursor gave it
  bool operator==(const ListCursor&) const = default;
};

// "{signed 64-bit decimal}.{uuid}"; anything else fails with `InvalidCursor` carrying the text.
LibraryResult<ListCursor> parse_cursor(std::string_view text);
std::string format_cursor(std::int64_t at, std::string_view id);

}  // namespace ovist_recorder::library
