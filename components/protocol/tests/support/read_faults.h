// What reading a text gives in the protocol tests: the fault, in the three forms the tests
// compare, or "<read>" when the text reads.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "protocol/json.h"

namespace ovist_protocol::testing {

// The fault of reading `text` as T: its message alone, without the position.
template <class T>
std::string fault_of(std::string_view text) {
  auto r = json::from_json<T>(text);
  return r ? "<read>" : r.error().message;
}

// The same with the position: "{message} at line {line} column {column}".
template <class T>
std::string located_fault_of(std::string_view text) {
  auto r = json::from_json<T>(text);
  return r ? "<read>" : r.error().display();
}

// The fault of reading T from the parsed value of `text`, which carries no position;
// "<bad value: {fault}>" when `text` is not JSON at all.
template <class T>
std::string value_fault_of(std::string_view text) {
  auto v = json::from_json<json::Value>(text);
  if (!v) return "<bad value: " + v.error().display() + ">";
  auto r = json::from_value<T>(std::move(*v));
  return r ? "<read>" : r.error().message;
}

}  // namespace ovist_protocol::testing
