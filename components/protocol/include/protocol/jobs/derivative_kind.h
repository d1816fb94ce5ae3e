// Which kind of derivative an event reports.
#pragma once

#include "protocol/json.h"

namespace ovist_protocol::jobs {

namespace json = ovist_protocol::json;

enum class DerivativeKind { filmstrip, peaks, storyboard, poster };
constexpr auto json_enum_names(DerivativeKind) {
  return json::EnumNames<4>{"DerivativeKind", {"filmstrip", "peaks", "storyboard", "poster"}};
}

}  // namespace ovist_protocol::jobs
