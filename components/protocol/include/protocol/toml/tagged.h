// Internally tagged values: a table whose `type` names the variant (or an array whose first
// element does). Reading runs in two phases: the tag is taken and every other entry is copied
// into a buffer without places, then the variant reads its fields from the buffer. Faults of the
// first phase are positioned; faults of the second have no place of their own.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "protocol/json/names.h"
#include "protocol/toml/error.h"
#include "protocol/toml/value.h"

namespace ovist_protocol::toml {

inline constexpr std::string_view kTagKey = "type";

struct TagSpec {
  std::string_view type_name;  // "EventTemplate"
  json::NameTable variants;
  std::string expected() const { return "internally tagged enum " + std::string(type_name); }
};

struct Tagged {
  std::size_t index;
  Value rest;  // a table or an array, without places
};

// The first phase over a value of the tree (or over a buffered value).
Result<Tagged> take_variant_tag(const Value& v, const TagSpec& spec);

// A copy of a value without places. Integers beyond the 64-bit ranges and floats beyond the
// 64-bit float range are refused, positioned at the value.
Result<Value> buffer(const Value& v);

// The rest of a variant without fields: a table is accepted whatever it holds; an array must
// be empty.
Result<void> unit_variant_content(const Value& rest);

}  // namespace ovist_protocol::toml
