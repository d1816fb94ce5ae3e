// Reading helpers for the status record tests: everything here is read from a parsed value,
// as clients of the local API read it.
#pragma once

#include <string>
#include <string_view>

#include "protocol/json.h"
#include "support/read_faults.h"

namespace ovist_protocol::status::testing {

namespace json = ovist_protocol::json;

using ovist_protocol::testing::value_fault_of;

// Reads `text` as T from its parsed value and writes it back compact; "<fault: …>" when it
// does not read.
template <class T>
std::string round_trip(std::string_view text) {
  auto v = json::from_json<json::Value>(text);
  if (!v) return "<bad value: " + v.error().display() + ">";
  auto r = json::from_value<T>(std::move(*v));
  return r ? json::to_json(*r) : "<fault: " + r.error().display() + ">";
}

template <class T>
T read(std::string_view text) {
  auto v = json::from_json<json::Value>(text);
  return *json::from_value<T>(std::move(*v));
}

}  // namespace ovist_protocol::status::testing
