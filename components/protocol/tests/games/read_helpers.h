// Reading helpers for the game record tests.
#pragma once

#include <string>
#include <string_view>

#include "protocol/json.h"
#include "support/read_faults.h"

namespace ovist_protocol::games::testing {

namespace json = ovist_protocol::json;

using ovist_protocol::testing::fault_of;
using ovist_protocol::testing::value_fault_of;

// Reads `text` and writes it back compact; "<fault: …>" when it does not read.
template <class T>
std::string round_trip(std::string_view text) {
  auto r = json::from_json<T>(text);
  return r ? json::to_json(*r) : "<fault: " + r.error().display() + ">";
}

template <class T>
std::string round_trip_value(std::string_view text) {
  auto v = json::from_json<json::Value>(text);
  if (!v) return "<bad value: " + v.error().display() + ">";
  auto r = json::from_value<T>(std::move(*v));
  return r ? json::to_json(*r) : "<fault: " + r.error().display() + ">";
}

}  // namespace ovist_protocol::games::testing
