// How a cut treats the start of its range.
#pragma once

#include "protocol/json.h"

namespace ovist_protocol::jobs {

namespace json = ovist_protocol::json;

// keyframe: the output begins at the keyframe the stream copy starts from, at or before the start;
// exact: the output keeps the range's start as its beginning.
enum class CutPrecision { keyframe, exact };
constexpr auto json_enum_names(CutPrecision) { return json::EnumNames<2>{"CutPrecision", {"keyframe", "exact"}}; }

}  // namespace ovist_protocol::jobs
