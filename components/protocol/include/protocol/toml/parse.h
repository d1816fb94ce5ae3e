// The TOML 1.0 parser: text to a document tree with spans. Syntax faults carry their place and
// render like reader faults; a key given twice in one table is "duplicate key", and arrays and
// inline tables (or key paths) nested past 127 levels give "recursion limit exceeded".
#pragma once

#include <string_view>

#include "protocol/toml/error.h"
#include "protocol/toml/value.h"

namespace ovist_protocol::toml {

inline constexpr int kMaxDepth = 127;

// The root table, its span the whole document.
Result<Value> parse(std::string_view text);

}  // namespace ovist_protocol::toml
